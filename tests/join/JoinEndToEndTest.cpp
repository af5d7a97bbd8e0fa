// "Start Joining" in the real main window on the offscreen platform, with the
// real carried toolkit, unzip library and converter.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>

#include "EpubSpine.h"
#include "FileList.h"
#include "Form1.h"
#include "JoinRun.h"
#include "JoinTestSupport.h"
#include "MousePointer.h"
#include "ProgressBar.h"
#include "ScopedEnv.h"
#include "ScriptedModalUi.h"
#include "TestPaths.h"

using namespace join_test;

namespace {

// Each test gets its own Environment (private TEMP and the build's program folder), a private
// XDG_CONFIG_HOME, an output folder, and a real Form1 whose modal dialogs are recorded by
// ScriptedModalUi.
class JoinEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env_.IsValid());
        ASSERT_TRUE(config_.isValid());
        configVariable_.emplace("XDG_CONFIG_HOME", config_.path());
        form_ = std::make_unique<Form1>(ui_);
        // Cleared after Form_Load so that shown holds only what the test's own clicks produce.
        form_->Form_Load();
        ui_.shown.clear();
    }
    void TearDown() override {
        // The form is destroyed first, while XDG_CONFIG_HOME still names the test's folder, and
        // only then is the variable put back.
        form_.reset();
        configVariable_.reset();
    }

    void ExpectAtRest() {
        EXPECT_EQ(form_->ProgressBar1()->Text(), QStringLiteral("Progress Bar"));
        EXPECT_EQ(form_->ProgressBar1()->Value(), 0);
        EXPECT_EQ(form_->MousePointer(), mouse_pointer::kDefault);
        EXPECT_FALSE(form_->Join().JoinInProgress());
        // Entries includes hidden names, so any file the run deployed under TEMP and did not
        // remove fails this check.
        EXPECT_EQ(Entries(env_.Temp()), QStringList()) << "the deployment was left behind";
    }

    Environment env_;
    QTemporaryDir config_;
    QTemporaryDir out_;
    std::optional<ScopedEnv> configVariable_;
    ScriptedModalUi ui_;
    std::unique_ptr<Form1> form_;
};

TEST_F(JoinEndToEndTest, TwoCorpusBooksBecomeOneValidBookInListOrder) {
    const QString first = test_paths::CorpusBook(QStringLiteral("idpf_trees.epub"));
    const QString second = test_paths::CorpusBook(QStringLiteral("idpf_wasteland.epub"));
    form_->ListView1()->AddListEntry(first);
    form_->ListView1()->AddListEntry(second);
    form_->Text1()->setText(out_.path() + QLatin1Char('/'));

    // While the run pauses on the first book the window shows it, and a second
    // click changes nothing. The real one-second pauses stay; the look is taken
    // as soon as the pause begins, since deployment before it may take a while
    // on a busy machine.
    bool sawRun = false;
    // The 20 ms timer polls the bar text. Its slot can only fire while the click below is still
    // running and processing events, and the test expects it to have fired by the time click()
    // returns.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, form_.get(), [&] {
        // The slot acts once: after the first match the timer stops, and sawRun guards against a
        // timeout that was already queued.
        if (sawRun ||
            form_->ProgressBar1()->Text() != QStringLiteral("Processing: idpf_trees.epub")) {
            return;
        }
        sawRun = true;
        watch.stop();
        EXPECT_TRUE(form_->Join().JoinInProgress());
        EXPECT_EQ(form_->MousePointer(), mouse_pointer::kHourglass);
        EXPECT_EQ(form_->ProgressBar1()->Text(), QStringLiteral("Processing: idpf_trees.epub"));
        // With two books the first pause shows 1 × 100 / 2 = 50, matching the 20, 40, … steps the
        // five-entry test in JoinRunTest expects.
        EXPECT_EQ(form_->ProgressBar1()->Value(), 50);
        const size_t before = ui_.shown.size();
        // A click while the run holds its turn must show no dialog and leave the run going.
        form_->PushButton2()->click();
        EXPECT_EQ(ui_.shown.size(), before);
        EXPECT_TRUE(form_->Join().JoinInProgress());
    });
    watch.start();

    form_->PushButton2()->click();

    EXPECT_TRUE(sawRun);
    ASSERT_EQ(ui_.MessageTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(ui_.shown[0].caption, form_->ApplicationTitle());
    EXPECT_EQ(ui_.shown[0].icon, ModalUi::Icon::None);
    ExpectAtRest();

    const QString joined = out_.filePath(QStringLiteral("joined.epub"));
    QString report;
    EXPECT_TRUE(PassesEpubcheck(joined, &report)) << report.toStdString();
    auto expected = epub_spine::SpineDocuments(first);
    const auto b = epub_spine::SpineDocuments(second);
    ASSERT_FALSE(expected.empty());
    ASSERT_FALSE(b.empty());
    expected.insert(expected.end(), b.begin(), b.end());
    // The joined spine must be the first book's documents followed by the second's, byte for byte.
    // This shows the list order decided the join order.
    EXPECT_EQ(epub_spine::SpineDocuments(joined), expected);
}

TEST_F(JoinEndToEndTest, EmptyListAndMissingFolderGetTheirMessages) {
    // The first click has an empty list and a missing folder, so only the list message may appear.
    // The second, with one book, reaches the folder check.
    form_->Text1()->setText(out_.path() + QStringLiteral("/missing/"));
    form_->PushButton2()->click();
    form_->ListView1()->AddListEntry(test_paths::CorpusBook(QStringLiteral("idpf_trees.epub")));
    form_->PushButton2()->click();

    EXPECT_EQ(
        ui_.MessageTexts(),
        (QStringList{QStringLiteral("No files added."),
                     QStringLiteral("Folder does not exist. Please select another folder.")}));
    for (const auto& shown : ui_.shown) EXPECT_EQ(shown.caption, form_->ApplicationTitle());
    ExpectAtRest();
}

TEST_F(JoinEndToEndTest, FailingJoinIsReportedAsAFailure) {
    const QString notABook = out_.filePath(QStringLiteral("not a book.epub"));
    WriteFile(notABook, "plain text");
    form_->ListView1()->AddListEntry(test_paths::CorpusBook(QStringLiteral("idpf_trees.epub")));
    form_->ListView1()->AddListEntry(notABook);
    form_->Text1()->setText(out_.path() + QLatin1Char('/'));
    // A no-op pause skips the real one-second waits, so the failing conversion is reached at once.
    form_->Join().SetPauseForTesting([](int) {});

    form_->PushButton2()->click();

    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_TRUE(ui_.shown[0].text.startsWith(QStringLiteral("The books could not be joined: ")))
        << ui_.shown[0].text.toStdString();
    EXPECT_TRUE(ui_.shown[0].text.contains(QStringLiteral("not a book.epub")));
    // A failed conversion must leave no joined.epub behind.
    EXPECT_FALSE(QFile::exists(out_.filePath(QStringLiteral("joined.epub"))));
    ExpectAtRest();
}

}  // namespace
