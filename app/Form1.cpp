/*
 * Builds and runs the main window from a fixed table of controls placed in twips, converted at 15
 * twips per pixel. Construction makes every control, the skin component and the join runner, then
 * sets the tab order and wires the nine button handlers. Form_Load later applies an optional skin,
 * a hand cursor, the title and the stored output folder. Most handlers run their work as numbered
 * steps under an ErrorReport. The pointer shows a hand over buttons and the default elsewhere, and
 * an hourglass, once set, is never replaced by the move handling here.
 */
#include "Form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "AddFolder.h"
#include "AppError.h"
#include "Artwork.h"
#include "ErrorReport.h"
#include "FileList.h"
#include "FileSystem.h"
#include "JoinRun.h"
#include "ModalUi.h"
#include "OutputFolder.h"
#include "ProgressBar.h"
#include "PushButton.h"
#include "SampleFiles.h"
#include "Settings.h"
#include "SkinFramework.h"

namespace {

// Integer division truncates, so 120, 630, 6840 and 2535 twips give a rectangle at 8, 42 sized 456
// by 169 pixels.
QRect Twips(int left, int top, int width, int height) {
    constexpr int t = Form1::kTwipsPerPixel;
    return QRect(left / t, top / t, width / t, height / t);
}

QFont ArialBold(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Capacity, in characters, of the text the platform's file-open dialog hands back, with its two
// closing NULs included.
constexpr int kDialogBufferChars = 30000;

}  // namespace

QString GetDesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        throw AppError(AppError::kPathNotFound, QStringLiteral("The desktop folder has no path"));
    // A separator is added only when it is missing, so "/home/u/Desktop" becomes
    // "/home/u/Desktop/".
    return desktop.endsWith(QLatin1Char('/')) ? desktop : desktop + QLatin1Char('/');
}

// Sums the folder once, then one separator plus the file name for each file. For "/a/b.epub" and
// "/a/cc.epub" that is 2 + 7 + 8 = 17. A single path counts as its own length and an empty list as
// 0. The sum is capped at INT_MAX so that a huge selection cannot overflow the int.
int OpenDialogResultLength(const QStringList& paths) {
    if (paths.isEmpty()) return 0;
    if (paths.size() == 1) return static_cast<int>(paths.first().size());
    qsizetype length = QFileInfo(paths.first()).path().size();
    for (const QString& path : paths) length += 1 + QFileInfo(path).fileName().size();
    return static_cast<int>(qMin<qsizetype>(length, INT_MAX));
}

Form1::Form1(ModalUi& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
    setObjectName(QStringLiteral("Form1"));
    BuildControls();
}

Form1::~Form1() = default;

// One control of the window: where it sits (in twips, relative to the window, or to
// Frame3 for the controls inside it), its caption and its place in the tab order.
struct Form1Control {
    enum class Kind { kButton, kList, kFrame, kText, kBar };
    enum class Picture { kNone, kArrowUp, kArrowDown };

    // For buttons this must end in the button's number, 1 to 9, which ButtonNumber reads to choose
    // the button's slot in pushButtons_.
    const char* name;
    Kind kind;
    const char* caption;
    int left, top, width, height;
    bool inFrame;
    // The values in the table run 0 to 12, each used once, and SetTabOrder sorts by them.
    int tab;
    Picture picture = Picture::kNone;
};

namespace {

using Kind = Form1Control::Kind;
using Picture = Form1Control::Picture;

// The window's controls in the order they are made; later ones lie above earlier ones.
constexpr Form1Control kControls[] = {
    {"PushButton8", Kind::kButton, "Help", 120, 120, 7800, 405, false, 9},
    {"ListView1", Kind::kList, "", 120, 630, 6840, 2535, false, 0},
    {"PushButton3", Kind::kButton, "Move Up", 7080, 630, 840, 1200, false, 1, Picture::kArrowUp},
    {"PushButton5", Kind::kButton, "Move Down", 7080, 1950, 840, 1200, false, 2,
     Picture::kArrowDown},
    {"PushButton1", Kind::kButton, "Add EPUB File(s)", 120, 3260, 3840, 405, false, 4},
    {"PushButton4", Kind::kButton, "Add All EPUB File(s) In Folder", 4080, 3260, 3840, 405, false,
     5},
    {"PushButton6", Kind::kButton, "Clear List", 120, 3770, 3840, 405, false, 7},
    {"PushButton7", Kind::kButton, "Load Sample/Example Files", 4080, 3770, 3840, 405, false, 8},
    {"Frame3", Kind::kFrame, "Save Results To This Folder", 120, 4230, 7800, 810, false, 10},
    {"Text1", Kind::kText, "", 240, 300, 6495, 345, true, 11},
    {"PushButton9", Kind::kButton, "...", 6840, 300, 720, 345, true, 12},
    {"PushButton2", Kind::kButton, "Start Joining", 120, 5160, 7800, 405, false, 6},
    {"ProgressBar1", Kind::kBar, "Progress Bar", 120, 5680, 7800, 405, false, 3},
};

// What a click on PushButton1 to PushButton9 runs.
constexpr void (Form1::*kClickHandlers[])() = {
    &Form1::PushButton1_Click, &Form1::PushButton2_Click, &Form1::PushButton3_Click,
    &Form1::PushButton4_Click, &Form1::PushButton5_Click, &Form1::PushButton6_Click,
    &Form1::PushButton7_Click, &Form1::PushButton8_Click, &Form1::PushButton9_Click,
};

// "PushButton4" is button 4.
int ButtonNumber(const Form1Control& control) {
    // Reads what follows the prefix as a number; a name with no number there gives 0.
    return QByteArray(control.name).mid(int(std::strlen("PushButton"))).toInt();
}

}  // namespace

void Form1::BuildControls() {
    SetUpWindow();
    std::vector<std::pair<int, QWidget*>> tabOrder;
    // Frame3 comes before Text1 and PushButton9 in the table, so frame3_ already exists when those
    // two are parented to it.
    for (const Form1Control& control : kControls)
        tabOrder.emplace_back(control.tab, CreateControl(control));
    skinFramework1_ = new SkinFramework(this);
    // The list and bar pointers are set only by the loop above, so the host link and JoinRun must
    // come after it.
    listView1_->SetHost(&ui_, this, this);
    // The box text and title are read through lambdas each time they are needed, so JoinRun sees
    // what Form_Load and later edits put there.
    join_ = std::make_unique<JoinRun>(JoinRun::Window{this, ui_, *listView1_, *progressBar1_, *this,
                                                      [this] { return text1_->text(); },
                                                      [this] { return applicationTitle_; }});
    SetTabOrder(tabOrder);
    ConnectHandlers();
    // Centres the fixed-size window on the primary screen's free area; with no screen it stays
    // where Qt places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void Form1::SetUpWindow() {
    // 8040 by 6195 twips gives a fixed 536 by 413 pixels. The flags keep the title bar, system
    // menu, minimize and close buttons but give no maximize.
    setFixedSize(8040 / kTwipsPerPixel, 6195 / kTwipsPerPixel);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFont(ArialBold(9));
    // Tracking delivers moves with no mouse button held, which the pointer switching relies on.
    setMouseTracking(true);
}

QWidget* Form1::CreateControl(const Form1Control& control) {
    // Controls marked inFrame are children of Frame3, so their twips count from its corner.
    QWidget* parent = control.inFrame ? static_cast<QWidget*>(frame3_) : this;
    const QString caption = QString::fromLatin1(control.caption);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case Kind::kButton:
            widget = CreateButton(control, parent);
            break;
        case Kind::kList:
            widget = listView1_ = new FileList(parent);
            break;
        case Kind::kFrame:
            widget = frame3_ = new QGroupBox(caption, parent);
            frame3_->setMouseTracking(true);
            frame3_->installEventFilter(this);
            break;
        case Kind::kText:
            widget = text1_ = new QLineEdit(parent);
            break;
        case Kind::kBar:
            widget = progressBar1_ = new ProgressBar(parent);
            progressBar1_->SetText(caption);
            progressBar1_->SetValue(0);
            break;
    }
    widget->setObjectName(QString::fromLatin1(control.name));
    widget->setGeometry(Twips(control.left, control.top, control.width, control.height));
    // Buttons keep the larger font that CreateButton gave them.
    if (control.kind != Kind::kButton) widget->setFont(ArialBold(9));
    return widget;
}

PushButton* Form1::CreateButton(const Form1Control& control, QWidget* parent) {
    auto* button = new PushButton(QString::fromLatin1(control.caption), parent);
    button->setFont(ArialBold(11.25));
    QPalette pal = button->palette();
    pal.setColor(QPalette::Button, Qt::white);
    button->setPalette(pal);
    button->setMouseTracking(true);
    // The filter lets the window switch to the hand pointer whenever the mouse is over a button.
    button->installEventFilter(this);
    if (control.picture != Picture::kNone)
        button->SetPictureAboveCaption(artwork::BlueArrow(control.picture == Picture::kArrowUp),
                                       QSize(32, 32));
    // The number in the name fixes the slot, so the order of the table does not matter here.
    pushButtons_[ButtonNumber(control) - 1] = button;
    return button;
}

void Form1::SetTabOrder(std::vector<std::pair<int, QWidget*>> order) {
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Links each widget to the next in sorted order; with tabs 0 to 12 that is twelve links, from
    // the list view to the "..." button.
    for (size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i].second, order[i + 1].second);
}

void Form1::ConnectHandlers() {
    // Button n gets the handler at index n - 1, so kClickHandlers must list the handlers in button
    // order.
    for (int n = 1; n <= static_cast<int>(std::size(kClickHandlers)); ++n)
        connect(PushButtonN(n), &QPushButton::clicked, this, kClickHandlers[n - 1]);
    connect(text1_, &QLineEdit::textChanged, this, &Form1::Text1_Change);
}

QPushButton* Form1::PushButtonN(int n) const {
    // A number outside 1 to 9 raises AppError instead of indexing past the array.
    if (n < 1 || n > static_cast<int>(pushButtons_.size()))
        throw AppError(AppError::kOutOfRange, QStringLiteral("No push button %1").arg(n));
    return pushButtons_[n - 1];
}

QString Form1::Location(const char* handler) const {
    // Joins a fixed prefix with the handler's name to label where an error report comes from.
    return QStringLiteral("Ravelin2021/08/31.Form1.") + QLatin1String(handler);
}

void Form1::Form_Load() {
    ErrorReport report(ui_, this, Location("Form_Load"));
    const QString programFolder = fs_util::ProgramFolder();

    // Each Step runs its lambda under the report, and the number tags that step.
    report.Step(100, [&] { ApplySkin(); });
    bool haveCursor = true;
    report.Step(104, [&] {
        haveCursor = fs_util::PathExists(programFolder + QLatin1String("/HAND-M.CUR"));
    });
    // The cursor is loaded only when the probe above found the file.
    if (haveCursor)
        report.Step(106, [&] { LoadHandCursor(programFolder + QLatin1String("/HAND-M.CUR")); });
    report.Step(108, [&] { RecordSampleFilesWhenMissing(); });
    report.Step(126, [&] {
        setWindowTitle(QString::fromLatin1(kProductName));
        setWindowIcon(artwork::ProgramIcon());
        SetApplicationTitle();
    });
    report.Step(128, [&] { listView1_->AddColumnHeader(QStringLiteral("EPUB File(s)")); });
    report.Step(130, [&] { listView1_->SetColumnWidthTwips(FileList::kColumnWidthTwips); });
    report.Step(132, [&] {
        // The desktop folder is the default, used only when no "Text1" value is stored.
        text1_->setText(settings::GetProgramSetting(QStringLiteral("Text1"), GetDesktopFolder()));
        // setText() is silent when the text is unchanged (an empty stored value
        // meets an empty box); the store must still hold what the box shows.
        if (text1_->text().isEmpty()) Text1_Change(text1_->text());
    });
}

void Form1::ApplySkin() {
    const QString folder = fs_util::ProgramFolder() + QLatin1String("/x");
    const QStringList found = QDir(folder).entryList({QStringLiteral("o.cjs")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    // The skin is optional: without o.cjs in the program's "x" subfolder, the window keeps its
    // white look. The hidden and system filters let the lookup find the file even when it carries
    // those attributes.
    if (!found.contains(QStringLiteral("o.cjs"))) return;

    // The style's standard button colour replaces the white background, for the window and for
    // Frame3.
    const QColor buttonFace = QApplication::style()->standardPalette().color(QPalette::Button);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, buttonFace);
    setPalette(pal);
    // Frames, labels, option buttons and check boxes take the same colour; here that is Frame3.
    QPalette framePal = frame3_->palette();
    framePal.setColor(QPalette::Window, buttonFace);
    frame3_->setPalette(framePal);
    frame3_->setAutoFillBackground(true);

    const QString skinFile = folder + QLatin1String("/o.cjs");
    skinFramework1_->Invoke(SkinFramework::kLoadSkin, {skinFile, QString()});
    const int options = skinFramework1_->Get(SkinFramework::kApplyOptions).toInt();
    // The OR keeps the options already set and adds the lowest bit.
    skinFramework1_->Set(SkinFramework::kApplyOptions, options | 1);
    skinFramework1_->Set(SkinFramework::kApplyColors, true);
    skinFramework1_->Set(SkinFramework::kAutoApplyNew, true);
    // The skin is applied to this window's native handle, passed as an unsigned 64-bit number.
    skinFramework1_->Invoke(SkinFramework::kApplyWindow,
                            {QVariant::fromValue<qulonglong>(winId())});
}

void Form1::LoadHandCursor(const QString& path) {
    QImageReader reader(path);
    const QImage image = reader.read();
    // A file that does not decode as a picture raises AppError before any cursor state is changed.
    if (image.isNull())
        throw AppError(AppError::kPathAccess,
                       QStringLiteral("Invalid picture: %1 (%2)").arg(path, reader.errorString()));
    // The hot spot sits in the cursor file's directory entry (bytes 10 to 13).
    int hotX = 0, hotY = 0;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(14);
        // Only a full 14-byte head whose type byte marks a cursor is read. Otherwise, or when the
        // file will not open, the hot spot stays at 0, 0. Each coordinate is a little-endian
        // 16-bit value.
        if (head.size() == 14 && static_cast<uchar>(head[2]) == 2) {
            hotX = static_cast<uchar>(head[10]) | (static_cast<uchar>(head[11]) << 8);
            hotY = static_cast<uchar>(head[12]) | (static_cast<uchar>(head[13]) << 8);
        }
    }
    handCursor_ = QCursor(QPixmap::fromImage(image), hotX, hotY);
    hasHandCursor_ = true;
    // If the hand is already the chosen pointer, it is set again so that the new picture shows at
    // once.
    if (mousePointer_ == mouse_pointer::kCustom) SetMousePointer(mousePointer_);
}

void Form1::SetApplicationTitle() {
    QString title = QString::fromLatin1(kProductName);
    // The title drops the product name's last word, then further words until
    // 40 characters remain. A one-word name such as ours stays whole.
    auto cut = [&] {
        const qsizetype space = title.lastIndexOf(QLatin1Char(' '));
        if (space < 0) return false;
        title.truncate(space);
        return true;
    };
    // The first cut runs whenever the title holds a space, and later cuts run only while it
    // exceeds 40 characters, so "A B C" becomes "A B".
    if (cut())
        while (title.size() > 40 && cut()) {
        }
    // Kept by the window and handed to each message box as its caption. Never made Qt's
    // application display name: the window system would then append it to every window
    // title (" — Foliobind"), and each title must read exactly as given.
    applicationTitle_ = title;
}

void Form1::SetMousePointer(int value) {
    mousePointer_ = value;
    switch (value) {
        case mouse_pointer::kHourglass:
            setCursor(Qt::WaitCursor);
            break;
        case mouse_pointer::kCustom:
            // With no hand picture loaded, the custom pointer falls back to the default arrow.
            if (hasHandCursor_)
                setCursor(handCursor_);
            else
                unsetCursor();
            break;
        // Any other value shows the default pointer.
        default:
            unsetCursor();
            break;
    }
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    // A move over the window's own area clears the hand, but never an hourglass.
    if (mousePointer_ != mouse_pointer::kHourglass) SetMousePointer(mouse_pointer::kDefault);
    QWidget::mouseMoveEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
        // Frame3 covers part of the window and receives the moves there, so it resets the pointer
        // in the same way.
        if (watched == frame3_) {
            if (mousePointer_ != mouse_pointer::kHourglass)
                SetMousePointer(mouse_pointer::kDefault);
        } else if (std::find(pushButtons_.begin(), pushButtons_.end(), watched) !=
                   pushButtons_.end()) {
            if (mousePointer_ != mouse_pointer::kHourglass) SetMousePointer(mouse_pointer::kCustom);
            // A button ignores a move with no button held, and the window would
            // then see it as a move over its free area and take the hand away.
            if (event->type() == QEvent::MouseMove &&
                static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!endProgramOnClose_) {
        // With ending turned off, the window just closes as any widget does.
        QWidget::closeEvent(event);
        return;
    }
    // Every setting was written when it changed, so nothing is lost here; a
    // handler waiting in a nested event loop must not run a single step more,
    // and a converter already started runs on.
    hide();
    // Lets the hide reach the screen before the process ends, without running any queued clicks or
    // key presses.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // _Exit ends the process at once, without running static destructors or atexit handlers.
    std::_Exit(0);
}

// Runs for typed edits and for setText calls alike.
void Form1::Text1_Change(const QString& text) { StoreOutputFolderText(text); }

void Form1::PushButton1_Click() {
    ErrorReport report(ui_, this, Location("PushButton1_Click"));
    QStringList chosen;
    report.Step(100, [&] {
        chosen =
            ui_.OpenFiles(this, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"),
                          QStringLiteral("EPUB Files (*.epub)"));
    });
    // An empty result means the dialog was cancelled or its step failed; nothing is added.
    if (chosen.isEmpty()) return;
    // The platform's dialog hands back one text of at most 30000 characters,
    // its two closing NULs included; a selection that does not fit is refused whole.
    if (OpenDialogResultLength(chosen) + 2 > kDialogBufferChars) {
        ui_.ShowMessage(this,
                        QStringLiteral("You've selected too many files to add.\r\rPlease try "
                                       "adding via the \"Add All\" button."),
                        applicationTitle_, ModalUi::Icon::None);
        return;
    }
    // A single choice is added exactly as the dialog returned it.
    if (chosen.size() == 1) {
        report.Step(102, [&] { listView1_->AddListEntry(chosen.first()); });
        return;
    }
    report.Step(104, [&] {
        for (const QString& path : chosen) {
            const QFileInfo info(path);
            // Each path is rebuilt from its folder and file name and passed through
            // NormalizeBackslashes, then added in the order chosen.
            listView1_->AddListEntry(
                NormalizeBackslashes(info.path() + QLatin1Char('/') + info.fileName()));
        }
    });
}

// The picker runs under its own error report, named after the "..." button.
void Form1::PushButton9_Click() { PickOutputFolder(ui_, this, *text1_); }

// Handlers whose work lives in the list, join and sample subsystems.
void Form1::PushButton2_Click() { join_->PushButton2_Click(); }

void Form1::PushButton7_Click() {
    ErrorReport report(ui_, this, Location("PushButton7_Click"));
    report.Step(100, [&] { LoadSampleFiles(ui_, this, *listView1_, applicationTitle_); });
}

void Form1::PushButton8_Click() {
    ErrorReport report(ui_, this, Location("PushButton8_Click"));
    report.Step(100, [&] { ShowHelpMessage(ui_, this, applicationTitle_); });
}

// Each list handler runs its single action as step 100, under a report named after the handler.
void Form1::PushButton3_Click() {
    ErrorReport report(ui_, this, Location("PushButton3_Click"));
    report.Step(100, [&] { listView1_->MoveUp(); });
}

void Form1::PushButton4_Click() {
    // Unlike the list handlers around it, this call is not wrapped in a report here.
    AddAllFilesInFolder(ui_, this, *listView1_, *this, applicationTitle_);
}

void Form1::PushButton5_Click() {
    ErrorReport report(ui_, this, Location("PushButton5_Click"));
    report.Step(100, [&] { listView1_->MoveDown(); });
}

void Form1::PushButton6_Click() {
    ErrorReport report(ui_, this, Location("PushButton6_Click"));
    report.Step(100, [&] { listView1_->ClearList(); });
}
