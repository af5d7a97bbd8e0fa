/*
 * Drives JoinRun through a bare TestWindow instead of the main window. TestWindow holds a widget
 * owner, scripted modal UI, file list, progress bar and a pointer host that records every change.
 * Each test fills the list and folder, installs a pause hook with SetPauseForTesting to observe or
 * alter the run at each pause, clicks once, then checks the messages by caption, the bar, the
 * pointer history, JoinInProgress and what is left in TEMP and the output folder. The
 * parameterised suite covers the list and folder refusals; the other tests cover real joins
 * through the converter and each way deployment can fail.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ConverterCommands.h"
#include "EpubSpine.h"
#include "FileList.h"
#include "FileSystem.h"
#include "JoinRun.h"
#include "JoinTestSupport.h"
#include "MousePointer.h"
#include "ProgressBar.h"
#include "ScopedEnv.h"
#include "ScriptedModalUi.h"
#include "TestPaths.h"

using namespace join_test;

namespace {

// The title lambda returns this, so the run's own messages carry it, while error reports carry
// "Application Error"; MessageWithCaption tells the two apart.
const char* kTitle = "Foliobind Join Test";

// The parts of the main window the run uses, with a record of the pointer.
struct TestWindow : MousePointerHost {
    QWidget owner;
    ScriptedModalUi ui;
    FileList list;
    ProgressBar bar;
    QString folder;
    // Every SetMousePointer call is appended, so tests can see how many times the pointer was set
    // and not just where it ended.
    std::vector<int> pointerHistory;
    int pointer = mouse_pointer::kDefault;
    // Declared after the members it refers to, so they exist when it is built. The folder lambda
    // reads folder at each call, so tests may set it after construction.
    JoinRun run{JoinRun::Window{&owner, ui, list, bar, *this, [this] { return folder; },
                                [] { return QString::fromLatin1(kTitle); }}};

    TestWindow() {
        // Starts at the resting text and value that ExpectAtRest expects the run to restore.
        bar.SetText(QStringLiteral("Progress Bar"));
        bar.SetValue(0);
    }
    int MousePointer() const override { return pointer; }
    void SetMousePointer(int value) override {
        pointer = value;
        pointerHistory.push_back(value);
    }
};

// A snapshot taken at one pause: the bar's value and text, whether the run reports itself in
// progress, and the pointer.
struct Seen {
    double value;
    QString text;
    bool inProgress;
    int pointer;
};

void ExpectAtRest(const TestWindow& w) {
    EXPECT_EQ(w.bar.Text(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(w.bar.Value(), 0);
    EXPECT_EQ(w.pointer, mouse_pointer::kDefault);
    EXPECT_FALSE(w.run.JoinInProgress());
}

// Returns the text of the index-th (zero-based) message with this caption, skipping other kinds
// and captions; an empty string when there are fewer. seen++ counts only full matches, because &&
// stops before reaching it otherwise.
QString MessageWithCaption(const ScriptedModalUi& ui, const QString& caption, int index = 0) {
    int seen = 0;
    for (const auto& s : ui.shown)
        if (s.kind == ScriptedModalUi::Shown::Kind::Message && s.caption == caption &&
            seen++ == index)
            return s.text;
    return QString();
}

class JoinRunTest : public ::testing::Test {
  protected:
    // Fails the test at once if the private TEMP folder could not be made.
    void SetUp() override { ASSERT_TRUE(env_.IsValid()); }
    QString T() const { return env_.Temp(); }
    Environment env_;
    QTemporaryDir work_;
};

// The two checks come first, list before folder, and touch nothing.
struct CheckRow {
    const char* name;
    int entries;
    // Builds the folder text from the scratch folder path and may create files there first.
    std::function<QString(const QString& work)> folder;
    // The only message the click may show.
    const char* message;
};

class JoinChecksTest : public JoinRunTest, public ::testing::WithParamInterface<CheckRow> {};

// The bar starts at odd values so that any reset by the run would show. An empty pointerHistory
// proves the pointer was never touched.
TEST_P(JoinChecksTest, ShowsItsMessageAndLeavesEverythingAsItWas) {
    TestWindow w;
    w.bar.SetText(QStringLiteral("left by an earlier run"));
    w.bar.SetValue(42);
    for (int i = 0; i < GetParam().entries; ++i)
        w.list.AddListEntry(QStringLiteral("/d/%1.epub").arg(i));
    w.folder = GetParam().folder(work_.path());
    int pauses = 0;
    // Counting pauses proves that no book was processed.
    w.run.SetPauseForTesting([&](int) { ++pauses; });

    w.run.PushButton2_Click();

    ASSERT_EQ(w.ui.shown.size(), 1u);
    EXPECT_EQ(w.ui.shown[0].text, QString::fromLatin1(GetParam().message));
    EXPECT_EQ(w.ui.shown[0].caption, QString::fromLatin1(kTitle));
    EXPECT_EQ(w.ui.shown[0].icon, ModalUi::Icon::None);
    EXPECT_TRUE(w.pointerHistory.empty());
    EXPECT_EQ(w.bar.Text(), QStringLiteral("left by an earlier run"));
    EXPECT_EQ(w.bar.Value(), 42);
    EXPECT_EQ(pauses, 0);
    EXPECT_FALSE(w.run.JoinInProgress());
    // Nothing may be deployed before the checks pass.
    EXPECT_EQ(Entries(T()), QStringList());
}

const char* kNoFiles = "No files added.";
const char* kNoFolder = "Folder does not exist. Please select another folder.";

// An empty list wins over any folder state. With entries, empty text, a path naming a regular
// file, and a missing folder each give the folder message. Each row's name becomes the test name's
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Checks, JoinChecksTest,
    ::testing::Values(
        CheckRow{"EmptyListWithFolder", 0, [](const QString& w) { return w + QStringLiteral("/"); },
                 kNoFiles},
        CheckRow{"EmptyListWithMissingFolder", 0,
                 [](const QString& w) { return w + QStringLiteral("/missing/"); }, kNoFiles},
        CheckRow{"EmptyFolderText", 2, [](const QString&) { return QString(); }, kNoFolder},
        CheckRow{"FolderTextNamesAFile", 1,
                 [](const QString& w) {
                     // A regular file, so the folder text names something that exists but is not a
                     // folder.
                     WriteFile(w + QStringLiteral("/a-file"), "x");
                     return w + QStringLiteral("/a-file");
                 },
                 kNoFolder},
        CheckRow{"MissingFolder", 1,
                 [](const QString& w) { return w + QStringLiteral("/missing/"); }, kNoFolder}),
    [](const auto& info) { return std::string(info.param.name); });

// Five entries that are not books: the bar steps through them one pause each,
// a second click changes nothing, and the converter's refusal reaches the user
// instead of "Done.".
TEST_F(JoinRunTest, FailingJoinIsReportedWithTheConvertersReason) {
    TestWindow w;
    QStringList names;
    // Five files that are not EPUBs, the third with blanks in its name. Each must get its own
    // pause, and the converter is reached only after all five.
    for (int i = 1; i <= 5; ++i) {
        const QString name = i == 3 ? QStringLiteral("not a book %1.epub").arg(i)
                                    : QStringLiteral("b%1.epub").arg(i);
        WriteFile(work_.filePath(name), "this is no EPUB");
        w.list.AddListEntry(work_.filePath(name));
        names << name;
    }
    w.folder = work_.path() + QLatin1Char('/');

    std::vector<Seen> seen;
    // Each pause records the state and then clicks again. The nested click must show nothing and
    // leave the run in progress.
    w.run.SetPauseForTesting([&](int seconds) {
        EXPECT_EQ(seconds, 1);
        seen.push_back({w.bar.Value(), w.bar.Text(), w.run.JoinInProgress(), w.pointer});
        const size_t before = w.ui.shown.size();
        w.run.PushButton2_Click();  // a second click while the run goes on
        EXPECT_EQ(w.ui.shown.size(), before);
        EXPECT_TRUE(w.run.JoinInProgress());
    });

    w.run.PushButton2_Click();

    ASSERT_EQ(seen.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // With five entries each step is 100 / 5 = 20, so pause i sees (i + 1) × 20: 20, 40, 60,
        // 80, 100.
        EXPECT_EQ(seen[i].value, (i + 1) * 20.0);
        EXPECT_EQ(seen[i].text, QStringLiteral("Processing: ") + names[i]);
        EXPECT_TRUE(seen[i].inProgress);
        EXPECT_EQ(seen[i].pointer, mouse_pointer::kHourglass);
    }
    ASSERT_EQ(w.ui.shown.size(), 1u) << w.ui.shown[0].text.toStdString();
    const QString message = w.ui.shown[0].text;
    EXPECT_NE(message, QStringLiteral("Done."));
    EXPECT_TRUE(message.startsWith(QStringLiteral("The books could not be joined: ")))
        << message.toStdString();
    // The converter names the book it could not take.
    EXPECT_TRUE(message.contains(QStringLiteral("b1.epub"))) << message.toStdString();
    EXPECT_EQ(w.ui.shown[0].caption, QString::fromLatin1(kTitle));
    EXPECT_EQ(w.ui.shown[0].icon, ModalUi::Icon::None);
    // The pointer is set to the hourglass twice during the run and back to default once at its
    // end; any other sequence fails.
    EXPECT_EQ(w.pointerHistory,
              (std::vector<int>{mouse_pointer::kHourglass, mouse_pointer::kHourglass,
                                mouse_pointer::kDefault}));
    ExpectAtRest(w);
    EXPECT_FALSE(fs_util::PathExists(work_.filePath(QStringLiteral("joined.epub"))));
    EXPECT_EQ(Entries(T()), QStringList());
}

// A real join where every path holds blanks and double quotes, the output
// folder typed without a closing separator.
TEST_F(JoinRunTest, PathsWithQuotesReachTheConverterUnchanged) {
    // The output folder's name holds a blank and quotes and is given without a closing separator;
    // the joined book is then expected at out + "/joined.epub".
    const QString out = work_.filePath(QStringLiteral("out \"dir\""));
    MakeFolder(out);
    const QString first = work_.filePath(QStringLiteral("say \"hi\" first.epub"));
    const QString second = work_.filePath(QStringLiteral("\"second\".epub"));
    ASSERT_TRUE(QFile::copy(test_paths::CorpusBook(QStringLiteral("idpf_trees.epub")), first));
    ASSERT_TRUE(QFile::copy(test_paths::CorpusBook(QStringLiteral("idpf_wasteland.epub")), second));

    TestWindow w;
    w.list.AddListEntry(first);
    w.list.AddListEntry(second);
    w.folder = out;
    // A no-op pause skips the real waits.
    w.run.SetPauseForTesting([](int) {});

    w.run.PushButton2_Click();

    ASSERT_EQ(w.ui.MessageTexts(), QStringList{QStringLiteral("Done.")});
    const QString joined = out + QStringLiteral("/joined.epub");
    auto expected = epub_spine::SpineDocuments(first);
    const auto b = epub_spine::SpineDocuments(second);
    expected.insert(expected.end(), b.begin(), b.end());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(epub_spine::SpineDocuments(joined), expected);
    ExpectAtRest(w);
    EXPECT_EQ(Entries(T()), QStringList());
}

// An entry removed while the run pauses is reported and left out; the books
// still listed are joined, and no book is joined twice.
TEST_F(JoinRunTest, EntryRemovedMidRunIsReportedAndLeftOut) {
    const QString a = test_paths::CorpusBook(QStringLiteral("idpf_trees.epub"));
    const QString b = test_paths::CorpusBook(QStringLiteral("idpf_hefty-water.epub"));
    const QString c = test_paths::CorpusBook(QStringLiteral("idpf_wasteland.epub"));
    TestWindow w;
    w.list.AddListEntry(a);
    w.list.AddListEntry(b);
    w.list.AddListEntry(c);
    w.folder = work_.path() + QLatin1Char('/');
    int pause = 0;
    w.run.SetPauseForTesting([&](int) {
        // The expected spine below is a followed by c, so the entry this call takes out is b, the
        // second book.
        if (++pause == 1) w.list.Remove(2);
    });

    w.run.PushButton2_Click();

    // The removal surfaces as an error report under its own caption, yet the run still ends with
    // "Done." under the window title.
    const QString report = MessageWithCaption(w.ui, QStringLiteral("Application Error"));
    EXPECT_TRUE(
        report.contains(QStringLiteral("in Ravelin2021/08/31.Form1.PushButton2_Click at line 140")))
        << report.toStdString();
    EXPECT_EQ(MessageWithCaption(w.ui, QString::fromLatin1(kTitle)), QStringLiteral("Done."));
    auto expected = epub_spine::SpineDocuments(a);
    const auto cDocs = epub_spine::SpineDocuments(c);
    expected.insert(expected.end(), cDocs.begin(), cDocs.end());
    EXPECT_EQ(epub_spine::SpineDocuments(work_.filePath(QStringLiteral("joined.epub"))), expected);
    ExpectAtRest(w);
}

TEST_F(JoinRunTest, UnpackingFailureIsReportedAndNothingRuns) {
    // No unzip library in this program folder.
    QTemporaryDir emptyProgramFolder;
    // The program folder now points at an empty folder, so the unzip library cannot be found.
    // Environment's destructor clears the override afterwards.
    fs_util::SetProgramFolderOverride(emptyProgramFolder.path());
    TestWindow w;
    w.list.AddListEntry(test_paths::CorpusBook(QStringLiteral("idpf_trees.epub")));
    w.folder = work_.path();
    int pauses = 0;
    w.run.SetPauseForTesting([&](int) { ++pauses; });

    w.run.PushButton2_Click();

    EXPECT_TRUE(MessageWithCaption(w.ui, QStringLiteral("Application Error"))
                    .contains(QStringLiteral(" at line 124")));
    const QString message = MessageWithCaption(w.ui, QString::fromLatin1(kTitle));
    EXPECT_TRUE(message.startsWith(
        QStringLiteral("The books were not joined: the converter could not be unpacked")))
        << message.toStdString();
    // No pause means the failure came before any book was processed.
    EXPECT_EQ(pauses, 0);
    ExpectAtRest(w);
    EXPECT_EQ(Entries(T()), QStringList());
    // Neither TEMP nor the output folder may gain any entry.
    EXPECT_EQ(Entries(work_.path()), QStringList());
}

TEST_F(JoinRunTest, PluginInstallationFailureIsReportedWithTheInstallersReason) {
    // The installer keeps plug-ins below XDG_CONFIG_HOME; a file there stops it.
    const QString notAFolder = work_.filePath(QStringLiteral("config-is-a-file"));
    // A regular file as XDG_CONFIG_HOME makes installing the plug-in below it fail.
    WriteFile(notAFolder, "x");
    std::optional<ScopedEnv> config;
    config.emplace("XDG_CONFIG_HOME", notAFolder);
    TestWindow w;
    w.list.AddListEntry(test_paths::CorpusBook(QStringLiteral("idpf_trees.epub")));
    w.folder = work_.path();
    int pauses = 0;
    w.run.SetPauseForTesting([&](int) { ++pauses; });

    w.run.PushButton2_Click();
    // Restored right after the click so the bad value does not outlive the run.
    config.reset();

    ASSERT_EQ(w.ui.shown.size(), 1u);
    const QString prefix =
        QStringLiteral("The books were not joined: the merge plug-in could not be installed: ");
    EXPECT_TRUE(w.ui.shown[0].text.startsWith(prefix)) << w.ui.shown[0].text.toStdString();
    // Text beyond the prefix shows the installer's reason was appended.
    EXPECT_GT(w.ui.shown[0].text.size(), prefix.size()) << "no reason given";
    EXPECT_EQ(pauses, 0);
    ExpectAtRest(w);
    EXPECT_EQ(Entries(T()), QStringList());
}

TEST_F(JoinRunTest, AnotherUsersArchiveStopsTheRunWithAClearMessage) {
    // Giving a file to another user needs root.
    if (!CanChangeOwner()) GTEST_SKIP() << "making a file another user's needs root";
    const QString archive = converter::ArchiveFile(T());
    // Plants a file owned by another user at the path the converter archive would take under TEMP.
    WriteFile(archive, "planted", 0644);
    GiveToOtherUser(archive);
    TestWindow w;
    w.list.AddListEntry(test_paths::CorpusBook(QStringLiteral("idpf_trees.epub")));
    w.folder = work_.path();
    w.run.SetPauseForTesting([](int) {});

    w.run.PushButton2_Click();

    const QString report = MessageWithCaption(w.ui, QStringLiteral("Application Error"));
    EXPECT_TRUE(report.contains(QStringLiteral("belongs to another user"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral(" at line 114")));
    EXPECT_EQ(MessageWithCaption(w.ui, QString::fromLatin1(kTitle)),
              JoinRun::DeployFailedMessage());
    // The planted file must be left unchanged and remain the only entry in TEMP.
    EXPECT_EQ(ReadFile(archive), QByteArrayLiteral("planted"));
    EXPECT_EQ(Entries(T()), QStringList{QStringLiteral("calibre.zip")});
    ExpectAtRest(w);
}

// Without TEMP the run deploys into the user's own folder; one that others can
// reach stops the run at its first deployment step, before anything is written.
TEST_F(JoinRunTest, UsersOwnFolderOpenToOthersStopsTheRunAtItsFirstStep) {
    QTemporaryDir system;
    const QString own =
        system.path() + QStringLiteral("/foliobind-") + QString::number(::geteuid());
    MakeFolder(own, 0755);
    std::optional<ScopedEnv> temp, runtime, tmpdir;
    temp.emplace("TEMP", std::nullopt);
    runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    tmpdir.emplace("TMPDIR", system.path());
    TestWindow w;
    w.list.AddListEntry(test_paths::CorpusBook(QStringLiteral("idpf_trees.epub")));
    w.folder = work_.path();
    int pauses = 0;
    w.run.SetPauseForTesting([&](int) { ++pauses; });

    w.run.PushButton2_Click();
    // Restored in reverse order of setting.
    tmpdir.reset();
    runtime.reset();
    temp.reset();

    const QString report = MessageWithCaption(w.ui, QStringLiteral("Application Error"));
    EXPECT_TRUE(report.contains(QStringLiteral(" is open to other users (mode 0755)")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral(" at line 112"))) << report.toStdString();
    EXPECT_EQ(MessageWithCaption(w.ui, QString::fromLatin1(kTitle)),
              JoinRun::DeployFailedMessage());
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(Entries(own), QStringList());
    // The run must refuse the folder, not tighten its mode.
    EXPECT_EQ(Mode(own), 0755u) << "the user's folder was changed";
    ExpectAtRest(w);
}

// A 50 ms timer counts ticks while PauseSeconds(1) blocks. At least a second must pass and more
// than one tick must fire, which only happens if events keep being processed during the pause.
TEST(PauseSecondsTest, KeepsProcessingEventsUntilTheTimeHasPassed) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    QElapsedTimer clock;
    clock.start();
    JoinRun::PauseSeconds(1);
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_GT(ticks, 1) << "events were not processed during the pause";
}

}  // namespace
