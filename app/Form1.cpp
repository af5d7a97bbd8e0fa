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
#include <cstdlib>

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

constexpr int kDialogBufferChars = 30000;

}  // namespace

QString GetDesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        throw AppError(AppError::kPathNotFound, QStringLiteral("The desktop folder has no path"));
    return desktop.endsWith(QLatin1Char('/')) ? desktop : desktop + QLatin1Char('/');
}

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

void Form1::BuildControls() {
    setFixedSize(8040 / kTwipsPerPixel, 6195 / kTwipsPerPixel);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFont(ArialBold(9));
    setMouseTracking(true);

    auto makeButton = [&](int n, const QString& caption, QRect geometry, QWidget* parent) {
        auto* button = new PushButton(caption, parent);
        button->setObjectName(QStringLiteral("PushButton%1").arg(n));
        button->setGeometry(geometry);
        button->setFont(ArialBold(11.25));
        QPalette pal = button->palette();
        pal.setColor(QPalette::Button, Qt::white);
        button->setPalette(pal);
        button->setMouseTracking(true);
        button->installEventFilter(this);
        pushButtons_[n - 1] = button;
        return button;
    };

    makeButton(8, QStringLiteral("Help"), Twips(120, 120, 7800, 405), this);

    listView1_ = new FileList(this);
    listView1_->setObjectName(QStringLiteral("ListView1"));
    listView1_->setGeometry(Twips(120, 630, 6840, 2535));
    listView1_->setFont(ArialBold(9));

    makeButton(3, QStringLiteral("Move Up"), Twips(7080, 630, 840, 1200), this)
        ->SetPictureAboveCaption(artwork::BlueArrow(true), QSize(32, 32));
    makeButton(5, QStringLiteral("Move Down"), Twips(7080, 1950, 840, 1200), this)
        ->SetPictureAboveCaption(artwork::BlueArrow(false), QSize(32, 32));
    makeButton(1, QStringLiteral("Add EPUB File(s)"), Twips(120, 3260, 3840, 405), this);
    makeButton(4, QStringLiteral("Add All EPUB File(s) In Folder"), Twips(4080, 3260, 3840, 405),
               this);
    makeButton(6, QStringLiteral("Clear List"), Twips(120, 3770, 3840, 405), this);
    makeButton(7, QStringLiteral("Load Sample/Example Files"), Twips(4080, 3770, 3840, 405), this);

    frame3_ = new QGroupBox(QStringLiteral("Save Results To This Folder"), this);
    frame3_->setObjectName(QStringLiteral("Frame3"));
    frame3_->setGeometry(Twips(120, 4230, 7800, 810));
    frame3_->setFont(ArialBold(9));
    frame3_->setMouseTracking(true);
    frame3_->installEventFilter(this);

    text1_ = new QLineEdit(frame3_);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setGeometry(Twips(240, 300, 6495, 345));
    text1_->setFont(ArialBold(9));
    makeButton(9, QStringLiteral("..."), Twips(6840, 300, 720, 345), frame3_);

    makeButton(2, QStringLiteral("Start Joining"), Twips(120, 5160, 7800, 405), this);

    progressBar1_ = new ProgressBar(this);
    progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
    progressBar1_->setGeometry(Twips(120, 5680, 7800, 405));
    progressBar1_->setFont(ArialBold(9));
    progressBar1_->SetText(QStringLiteral("Progress Bar"));
    progressBar1_->SetValue(0);

    skinFramework1_ = new SkinFramework(this);
    listView1_->SetHost(&ui_, this, this);
    join_ = std::make_unique<JoinRun>(JoinRun::Window{this, ui_, *listView1_, *progressBar1_, *this,
                                                      [this] { return text1_->text(); },
                                                      [this] { return applicationTitle_; }});

    // The designed tab order: ListView1, PushButton3, PushButton5, the bar,
    // PushButton1, 4, 2, 6, 7, 8, Frame3, Text1, PushButton9.
    QWidget* order[] = {listView1_,     PushButtonN(3), PushButtonN(5), progressBar1_,
                        PushButtonN(1), PushButtonN(4), PushButtonN(2), PushButtonN(6),
                        PushButtonN(7), PushButtonN(8), frame3_,        text1_,
                        PushButtonN(9)};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    connect(PushButtonN(1), &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButtonN(2), &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(PushButtonN(3), &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButtonN(4), &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(PushButtonN(5), &QPushButton::clicked, this, &Form1::PushButton5_Click);
    connect(PushButtonN(6), &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(PushButtonN(7), &QPushButton::clicked, this, &Form1::PushButton7_Click);
    connect(PushButtonN(8), &QPushButton::clicked, this, &Form1::PushButton8_Click);
    connect(PushButtonN(9), &QPushButton::clicked, this, &Form1::PushButton9_Click);
    connect(text1_, &QLineEdit::textChanged, this, &Form1::Text1_Change);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QPushButton* Form1::PushButtonN(int n) const {
    if (n < 1 || n > static_cast<int>(pushButtons_.size()))
        throw AppError(AppError::kOutOfRange, QStringLiteral("No push button %1").arg(n));
    return pushButtons_[n - 1];
}

QString Form1::Location(const char* handler) const {
    return QStringLiteral("Ravelin2021/08/31.Form1.") + QLatin1String(handler);
}

void Form1::Form_Load() {
    ErrorReport report(ui_, this, Location("Form_Load"));
    const QString programFolder = fs_util::ProgramFolder();

    report.Step(100, [&] { ApplySkin(); });
    bool haveCursor = true;
    report.Step(104, [&] {
        haveCursor = fs_util::PathExists(programFolder + QLatin1String("/HAND-M.CUR"));
    });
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
    if (!found.contains(QStringLiteral("o.cjs"))) return;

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
    skinFramework1_->Set(SkinFramework::kApplyOptions, options | 1);
    skinFramework1_->Set(SkinFramework::kApplyColors, true);
    skinFramework1_->Set(SkinFramework::kAutoApplyNew, true);
    skinFramework1_->Invoke(SkinFramework::kApplyWindow,
                            {QVariant::fromValue<qulonglong>(winId())});
}

void Form1::LoadHandCursor(const QString& path) {
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        throw AppError(AppError::kPathAccess,
                       QStringLiteral("Invalid picture: %1 (%2)").arg(path, reader.errorString()));
    // The hot spot sits in the cursor file's directory entry (bytes 10 to 13).
    int hotX = 0, hotY = 0;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(14);
        if (head.size() == 14 && static_cast<uchar>(head[2]) == 2) {
            hotX = static_cast<uchar>(head[10]) | (static_cast<uchar>(head[11]) << 8);
            hotY = static_cast<uchar>(head[12]) | (static_cast<uchar>(head[13]) << 8);
        }
    }
    handCursor_ = QCursor(QPixmap::fromImage(image), hotX, hotY);
    hasHandCursor_ = true;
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
            if (hasHandCursor_)
                setCursor(handCursor_);
            else
                unsetCursor();
            break;
        default:
            unsetCursor();
            break;
    }
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    if (mousePointer_ != mouse_pointer::kHourglass) SetMousePointer(mouse_pointer::kDefault);
    QWidget::mouseMoveEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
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
        QWidget::closeEvent(event);
        return;
    }
    // Every setting was written when it changed, so nothing is lost here; a
    // handler waiting in a nested event loop must not run a single step more,
    // and a converter already started runs on.
    hide();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::_Exit(0);
}

void Form1::Text1_Change(const QString& text) { StoreOutputFolderText(text); }

void Form1::PushButton1_Click() {
    ErrorReport report(ui_, this, Location("PushButton1_Click"));
    QStringList chosen;
    report.Step(100, [&] {
        chosen =
            ui_.OpenFiles(this, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"),
                          QStringLiteral("EPUB Files (*.epub)"));
    });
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
    if (chosen.size() == 1) {
        report.Step(102, [&] { listView1_->AddListEntry(chosen.first()); });
        return;
    }
    report.Step(104, [&] {
        for (const QString& path : chosen) {
            const QFileInfo info(path);
            listView1_->AddListEntry(
                NormalizeBackslashes(info.path() + QLatin1Char('/') + info.fileName()));
        }
    });
}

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

void Form1::PushButton3_Click() {
    ErrorReport report(ui_, this, Location("PushButton3_Click"));
    report.Step(100, [&] { listView1_->MoveUp(); });
}

void Form1::PushButton4_Click() {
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
