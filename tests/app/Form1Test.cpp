#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <optional>

#include "AppError.h"
#include "ErrorReport.h"
#include "FileList.h"
#include "FileSystem.h"
#include "Form1.h"
#include "ProgressBar.h"
#include "ScopedEnv.h"
#include "ScriptedModalUi.h"
#include "Settings.h"
#include "SkinFramework.h"

namespace {

// The "<missing>" fallback lets a test tell an absent key from one stored as an empty string.
QString Setting(const QString& key, const QString& fallback = QStringLiteral("<missing>")) {
    return settings::GetSetting(QStringLiteral("Quillfen"), QStringLiteral("Foliobind"), key,
                                fallback);
}

void Store(const QString& key, const QString& value) {
    settings::SaveSetting(QStringLiteral("Quillfen"), QStringLiteral("Foliobind"), key, value);
}

// Parent folders are created first, so a nested name such as one under "x/" can be written. A
// failed open ends only this helper, through ASSERT, and not the calling test.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each test gets an empty settings store and a program folder of its own.
class Form1Test : public ::testing::Test {
  protected:
    // The variable is set only after both folders are known to be valid; it is held in an optional
    // so it can be set here and restored in TearDown.
    void SetUp() override {
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(program_.isValid());
        configVariable_.emplace("XDG_CONFIG_HOME", config_.path());
        fs_util::SetProgramFolderOverride(program_.path());
    }
    // Clears the override before the fixture's folder is deleted, so a later test cannot reach a
    // removed path.
    void TearDown() override {
        fs_util::SetProgramFolderOverride(QString());
        configVariable_.reset();
    }

    QString ProgramFile(const QString& name) const { return program_.path() + "/" + name; }

    // A move with no button held, sent synchronously, so the form's hover rule has run by the time
    // the call returns.
    void SendMove(QWidget* target) {
        QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }

    QTemporaryDir config_;
    QTemporaryDir program_;
    std::optional<ScopedEnv> configVariable_;
    ScriptedModalUi ui_;
};

// An empty `shown` means loading opened no dialog and no message. The column width is 6500 / 15,
// which integer division makes 433.
TEST_F(Form1Test, FirstStartShowsDesktopFolderAndStoresItAtOnce) {
    Form1 form(ui_);
    form.Form_Load();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    EXPECT_EQ(form.Text1()->text(), desktop + "/");
    EXPECT_EQ(Setting("Text1"), desktop + "/");
    EXPECT_TRUE(ui_.shown.empty());
    EXPECT_EQ(form.windowTitle(), "Foliobind");
    EXPECT_EQ(form.ApplicationTitle(), "Foliobind");
    EXPECT_EQ(form.ListView1()->headerItem()->text(0), "EPUB File(s)");
    EXPECT_EQ(form.ListView1()->columnWidth(0), 6500 / 15);
}

// The empty case checks that a stored empty string is kept as it is and does not fall back to the
// desktop folder.
TEST_F(Form1Test, StoredTextsAreRestoredAndAnEmptyOneStaysEmpty) {
    for (const QString& stored : {QStringLiteral("/srv/books/"), QString()}) {
        Store("Text1", stored);
        Form1 form(ui_);
        form.Form_Load();
        EXPECT_EQ(form.Text1()->text(), stored);
        EXPECT_EQ(Setting("Text1"), stored);
    }
}

// Each setText is stored at once, even when the path does not exist.
TEST_F(Form1Test, EveryChangeOfTheBoxIsStored) {
    Form1 form(ui_);
    form.Form_Load();
    QStringList seen;
    for (const char* typed : {"/", "/d", "/does/not/exist"}) {
        form.Text1()->setText(typed);
        seen << Setting("Text1");
    }
    EXPECT_EQ(seen, QStringList({"/", "/d", "/does/not/exist"}));
}

TEST_F(Form1Test, WithoutSkinFileTheWindowStaysWhiteAndTheEngineIsNeverCalled) {
    Form1 form(ui_);
    form.Form_Load();
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_TRUE(form.SkinFramework1()->CallLog().isEmpty());
}

// The engine's call log must match this exact order; the last check makes sure the file's text
// becomes the window's style sheet unchanged.
TEST_F(Form1Test, SkinFileRecoloursWindowAndFrameThenDrivesTheEngineInOrder) {
    WriteFile(ProgramFile("x/o.cjs"), "QPushButton { color: #123456; }");
    Form1 form(ui_);
    form.Form_Load();
    const QColor face = QApplication::style()->standardPalette().color(QPalette::Button);
    EXPECT_EQ(form.palette().color(QPalette::Window), face);
    EXPECT_EQ(form.Frame3()->palette().color(QPalette::Window), face);
    EXPECT_EQ(form.SkinFramework1()->CallLog(),
              QStringList({"call 2", "get 1", "set 1", "set 5", "set 10", "call 3"}));
    EXPECT_EQ(form.SkinFramework1()->Get(SkinFramework::kApplyOptions).toInt() & 1, 1);
    EXPECT_EQ(form.styleSheet(), "QPushButton { color: #123456; }");
    EXPECT_TRUE(ui_.shown.empty());
}

// The value 99 is set over a button whether or not the file exists; only the cursor shape differs,
// staying an arrow without the file.
TEST_F(Form1Test, HandPointerIsShownOverButtonsOnlyWhenItsFileExists) {
    {
        Form1 form(ui_);
        form.Form_Load();
        EXPECT_FALSE(form.HasCustomPointerImage());
        SendMove(form.PushButtonN(1));
        EXPECT_EQ(form.MousePointer(), 99);
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    }
    // The real cursor file is copied in, so the hot spot it carries, (11, 1), can be checked.
    QFile::copy(QStringLiteral(FOLIOBIND_PROGRAM_DIR "/HAND-M.CUR"), ProgramFile("HAND-M.CUR"));
    Form1 form(ui_);
    form.Form_Load();
    ASSERT_TRUE(form.HasCustomPointerImage());
    SendMove(form.PushButtonN(1));
    EXPECT_EQ(form.MousePointer(), 99);
    EXPECT_EQ(form.cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(form.cursor().hotSpot(), QPoint(11, 1));
    // Moving over the form itself, away from the buttons, sets the pointer value back to 0.
    SendMove(&form);
    EXPECT_EQ(form.MousePointer(), 0);
    EXPECT_TRUE(ui_.shown.empty());
}

// While the pointer value is 11, which shows a wait cursor, moving over a button, the frame or the
// form leaves it alone; after it is set back to 0, the hover rules take effect again.
TEST_F(Form1Test, HoverRulesNeverReplaceTheHourglass) {
    Form1 form(ui_);
    form.Form_Load();
    form.SetMousePointer(11);
    for (QWidget* w : {static_cast<QWidget*>(form.PushButtonN(2)),
                       static_cast<QWidget*>(form.Frame3()), static_cast<QWidget*>(&form)}) {
        SendMove(w);
        EXPECT_EQ(form.MousePointer(), 11);
        EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);
    }
    form.SetMousePointer(0);
    SendMove(form.PushButtonN(9));
    EXPECT_EQ(form.MousePointer(), 99);
    SendMove(form.Frame3());
    EXPECT_EQ(form.MousePointer(), 0);
}

// A file that is not a valid cursor makes one loading step fail. The report names step 106, and
// the later steps still set the title and the output folder.
TEST_F(Form1Test, FailingStepShowsTheExactReportAndTheSequenceGoesOn) {
    WriteFile(ProgramFile("HAND-M.CUR"), "this is no cursor");
    Form1 form(ui_);
    form.Form_Load();
    const auto messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Application Error");
    EXPECT_EQ(messages[0].icon, ModalUi::Icon::Exclamation);
    const QString text = messages[0].text;
    EXPECT_TRUE(
        text.endsWith("\r\nin Ravelin2021/08/31.Form1.Form_Load at line 106\r\r"
                      "Please email screenshot of this message to support@foliobind.org"))
        << text.toStdString();
    EXPECT_FALSE(form.HasCustomPointerImage());
    // The steps after the failing one still ran.
    EXPECT_EQ(form.windowTitle(), "Foliobind");
    EXPECT_FALSE(form.Text1()->text().isEmpty());
}

TEST(ErrorReportText, IsAssembledExactlyAndUsesTheConfiguredAddress) {
    EXPECT_EQ(
        ErrorReport::MessageText("Overflow", "Ravelin2021/08/31.Form1.PushButton2_Click", 142),
        "Overflow\r\nin Ravelin2021/08/31.Form1.PushButton2_Click at line 142\r\r"
        "Please email screenshot of this message to " +
            ErrorReport::SupportAddress());
    // A plain TEST has no fixture, so it points the settings store at a folder of its own before
    // storing an address.
    QTemporaryDir config;
    ScopedEnv configVariable("XDG_CONFIG_HOME", config.path());
    Store("SupportAddress", "help@example.org");
    EXPECT_EQ(ErrorReport::SupportAddress(), "help@example.org");
}

// Step catches the AppError that step 100 throws, shows one message starting with its text, and
// then runs step 102.
TEST_F(Form1Test, ErrorReportContinuesWithTheNextStep) {
    Form1 form(ui_);
    ErrorReport report(ui_, &form, "Ravelin2021/08/31.Form1.PushButton6_Click");
    QStringList ran;
    report.Step(100, [&] {
        ran << "100";
        throw AppError(AppError::kOutOfRange, "Subscript out of range");
    });
    report.Step(102, [&] { ran << "102"; });
    EXPECT_EQ(ran, QStringList({"100", "102"}));
    ASSERT_EQ(ui_.MessageTexts().size(), 1);
    EXPECT_TRUE(ui_.MessageTexts()[0].startsWith(
        "Subscript out of range\r\nin Ravelin2021/08/31.Form1.PushButton6_Click at line 100\r\r"));
}

// ---- Adding files by dialog ----

struct DialogCase {
    const char* name;
    QStringList chosen;
    QStringList appended;
};

class AddByDialog : public Form1Test, public ::testing::WithParamInterface<DialogCase> {};

// The dialog's answer is appended exactly as returned: no duplicate check, no test that the file
// exists, no change of case or of doubled separators.
TEST_P(AddByDialog, AppendsTheDialogsResultInOrder) {
    Form1 form(ui_);
    form.Form_Load();
    form.ListView1()->AddListEntry("/already/there.epub");
    ui_.openFilesAnswers.push_back(GetParam().chosen);
    form.PushButton1_Click();
    QStringList expected{"/already/there.epub"};
    expected << GetParam().appended;
    EXPECT_EQ(form.ListView1()->Texts(), expected);
    ASSERT_FALSE(ui_.shown.empty());
    EXPECT_EQ(ui_.shown[0].kind, ScriptedModalUi::Shown::Kind::OpenFiles);
    EXPECT_EQ(ui_.shown[0].text, "Add File(s) - Hold Ctrl to select multiple files");
    EXPECT_EQ(ui_.shown[0].extra, "EPUB Files (*.epub)");
    EXPECT_TRUE(ui_.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddByDialog,
    ::testing::Values(
        DialogCase{"OneFileUnchanged", {"/books//odd name.EPUB"}, {"/books//odd name.EPUB"}},
        DialogCase{"SeveralFilesJoinedToTheirFolder",
                   {"/books/c.epub", "/books/a.txt", "/books/missing.epub"},
                   {"/books/c.epub", "/books/a.txt", "/books/missing.epub"}},
        DialogCase{
            "RootFolderGivesNoDoubledSeparator", {"/a.epub", "/b.epub"}, {"/a.epub", "/b.epub"}},
        DialogCase{"DuplicateOfAListedFile", {"/already/there.epub"}, {"/already/there.epub"}},
        DialogCase{"Cancelled", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// 1200 names of about 39 characters each, counting the separator, go well past 30000; the ASSERT
// makes sure that premise holds before the click.
TEST_F(Form1Test, TooManyFilesShowsTheMessageAndLeavesTheListAlone) {
    Form1 form(ui_);
    form.Form_Load();
    QStringList many;
    for (int i = 0; i < 1200; ++i)
        many << QStringLiteral("/books/a-rather-long-book-file-name-%1.epub")
                    .arg(i, 4, 10, QChar('0'));
    ASSERT_GT(OpenDialogResultLength(many), 30000);
    ui_.openFilesAnswers.push_back(many);
    form.PushButton1_Click();
    EXPECT_EQ(form.ListView1()->Count(), 0);
    const auto messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].text,
        "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
    EXPECT_EQ(messages[0].caption, form.ApplicationTitle());
    EXPECT_EQ(messages[0].icon, ModalUi::Icon::None);
}

// One name counts its whole path. For several names, the folder is counted once, then each name
// follows a separator: "/b" 2, separator 1, "a.epub" 6, separator 1, "cd.epub" 7, giving 17.
TEST(OpenDialogResult, LengthCountsFolderOnceAndANulPerName) {
    EXPECT_EQ(OpenDialogResultLength({}), 0);
    EXPECT_EQ(OpenDialogResultLength({"/b/a.epub"}), 9);
    EXPECT_EQ(OpenDialogResultLength({"/b/a.epub", "/b/cd.epub"}), 2 + 1 + 6 + 1 + 7);
}

// ---- Output folder picker ----

TEST_F(Form1Test, CancellingThePickerChangesNothing) {
    // The stored last folder becomes the picker's starting folder even when the pick is cancelled.
    Store("LastFolderDot", "/srv");
    Form1 form(ui_);
    form.Form_Load();
    const QString before = form.Text1()->text();
    form.PushButton9_Click();
    EXPECT_EQ(form.Text1()->text(), before);
    EXPECT_EQ(Setting("LastFolderDot"), "/srv");
    EXPECT_EQ(Setting("Text1"), before);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "Please select folder:");
    EXPECT_EQ(ui_.shown[0].extra, "/srv");
}

// Answers are used in order. "/home/reader/Books" shows with a "/" added but is stored without it;
// the second pick starts there, and "/" gets no second separator.
TEST_F(Form1Test, PickedFolderGetsOneSeparatorAndIsRememberedWithout) {
    Form1 form(ui_);
    form.Form_Load();
    ui_.folderAnswers = {"/home/reader/Books", "/"};
    form.PushButton9_Click();
    EXPECT_EQ(form.Text1()->text(), "/home/reader/Books/");
    EXPECT_EQ(Setting("Text1"), "/home/reader/Books/");
    EXPECT_EQ(Setting("LastFolderDot"), "/home/reader/Books");
    form.PushButton9_Click();
    EXPECT_EQ(ui_.shown.back().extra, "/home/reader/Books");
    EXPECT_EQ(form.Text1()->text(), "/");
    EXPECT_EQ(Setting("LastFolderDot"), "/");
    EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(Form1Test, ControlsHaveTheirPlacesCaptionsFontsAndTabOrder) {
    Form1 form(ui_);
    form.Form_Load();
    EXPECT_EQ(form.size(), QSize(536, 413));
    EXPECT_EQ(form.PushButtonN(3)->geometry(), QRect(472, 42, 56, 80));
    EXPECT_EQ(form.PushButtonN(2)->text(), "Start Joining");
    EXPECT_EQ(form.ProgressBar1()->Text(), "Progress Bar");
    EXPECT_EQ(form.ProgressBar1()->Value(), 0);
    EXPECT_EQ(form.PushButtonN(9)->parentWidget(), form.Frame3());
    EXPECT_TRUE(form.PushButtonN(1)->font().bold());
    EXPECT_DOUBLE_EQ(form.PushButtonN(1)->font().pointSizeF(), 11.25);
    EXPECT_EQ(form.ListView1()->toolTip(),
              "Drag and drop files here. Double-click item to remove it. Move | line to right and "
              "out of window to reveal full names.");
    // Tab order starts at the list and runs down the two arrow buttons.
    QWidget* w = form.ListView1();
    // The loop steps along the focus chain and skips widgets that take no focus; only the first
    // three names are compared.
    QStringList order;
    for (int i = 0; i < 5; ++i) {
        order << w->objectName();
        w = w->nextInFocusChain();
        while (w && w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
    }
    EXPECT_EQ(order.mid(0, 3), QStringList({"ListView1", "PushButton3", "PushButton5"}));
}

}  // namespace
