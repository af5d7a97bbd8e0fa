#pragma once

#include <QCursor>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "MousePointer.h"

class FileList;
struct Form1Control;
class JoinRun;
class ModalUi;
class ProgressBar;
class PushButton;
class QGroupBox;
class QLineEdit;
class QPushButton;
class SkinFramework;

// The main window: the list of books, the buttons that fill and order it, the
// output folder and "Start Joining". Every handler runs on the one UI thread.
class Form1 : public QWidget, public MousePointerHost {
    Q_OBJECT
  public:
    static constexpr int kTwipsPerPixel = 15;
    static constexpr const char* kProductName = "Foliobind";

    explicit Form1(ModalUi& ui, QWidget* parent = nullptr);
    ~Form1() override;

    // The load sequence; the window is shown after it returns.
    void Form_Load();

    // Closing the window ends the program at once; main() turns this on, tests leave it off.
    void SetEndProgramOnClose(bool on) { endProgramOnClose_ = on; }

    FileList* ListView1() const { return listView1_; }
    QLineEdit* Text1() const { return text1_; }
    ProgressBar* ProgressBar1() const { return progressBar1_; }
    QGroupBox* Frame3() const { return frame3_; }
    SkinFramework* SkinFramework1() const { return skinFramework1_; }
    // PushButton1 to PushButton9.
    QPushButton* PushButtonN(int n) const;
    QPushButton* PushButton2() const { return PushButtonN(2); }
    ModalUi& Ui() const { return ui_; }
    JoinRun& Join() const { return *join_; }

    // The caption of every message box that names none of its own.
    QString ApplicationTitle() const { return applicationTitle_; }
    bool HasCustomPointerImage() const { return hasHandCursor_; }

    int MousePointer() const override { return mousePointer_; }
    void SetMousePointer(int value) override;

  public slots:
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton3_Click();
    void PushButton4_Click();
    void PushButton5_Click();
    void PushButton6_Click();
    void PushButton7_Click();
    void PushButton8_Click();
    void PushButton9_Click();
    void Text1_Change(const QString& text);

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;  // Form_MouseMove
    void closeEvent(QCloseEvent* event) override;      // Form_Unload
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Makes the window's controls from their table, each in its place.
    void BuildControls();
    void SetUpWindow();
    QWidget* CreateControl(const Form1Control& control);
    PushButton* CreateButton(const Form1Control& control, QWidget* parent);
    void SetTabOrder(std::vector<std::pair<int, QWidget*>> order);
    void ConnectHandlers();
    void ApplySkin();
    void LoadHandCursor(const QString& path);
    void SetApplicationTitle();
    QString Location(const char* handler) const;

    ModalUi& ui_;
    FileList* listView1_ = nullptr;
    QLineEdit* text1_ = nullptr;
    ProgressBar* progressBar1_ = nullptr;
    QGroupBox* frame3_ = nullptr;
    SkinFramework* skinFramework1_ = nullptr;
    std::array<PushButton*, 9> pushButtons_{};
    std::unique_ptr<JoinRun> join_;

    QString applicationTitle_;
    int mousePointer_ = mouse_pointer::kDefault;
    QCursor handCursor_;
    bool hasHandCursor_ = false;
    bool endProgramOnClose_ = false;
};

// The desktop folder with a trailing separator: the default output folder.
// Raises AppError when the desktop has no path.
QString GetDesktopFolder();
// The size of the text a Windows file-open dialog hands back for these paths (the
// folder, then a NUL and a name per file); the 30000-character buffer the program
// gives it must hold that text with its two closing NULs.
int OpenDialogResultLength(const QStringList& paths);
