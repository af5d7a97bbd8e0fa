#pragma once

#include <QString>
#include <functional>

class ErrorReport;
class FileList;
class ModalUi;
class MousePointerHost;
class ProgressBar;
class QWidget;

namespace deployment {
class ToolkitDeployment;
}

// "Start Joining": deploys the carried converter, installs its merge plug-in,
// runs the join over the listed books in list order into "joined.epub" in the
// output folder, cleans up and tells the user how it went.
class JoinRun {
  public:
    // What the run needs of the main window.
    struct Window {
        QWidget* owner;
        ModalUi& ui;
        FileList& list;
        ProgressBar& bar;
        MousePointerHost& pointer;
        std::function<QString()> outputFolderText;
        std::function<QString()> applicationTitle;
    };

    explicit JoinRun(Window window);

    // The handler of "Start Joining". Returns at once while a run is going on.
    void PushButton2_Click();
    // True from the moment a run is accepted until it has ended.
    bool JoinInProgress() const { return joinInProgress_; }

    // The one-second pause per entry; tests hand in a shorter one (or one that
    // looks at the window mid-run). An empty function restores the real pause.
    void SetPauseForTesting(std::function<void(int seconds)> pause) { pause_ = std::move(pause); }

    // Waits the given seconds, processing window events all the while. Measured
    // on a monotonic clock, so midnight and clock changes do not disturb it.
    static void PauseSeconds(int seconds);

    // The message the user gets when the converter's join failed.
    static QString JoinFailedMessage(const QString& reason, int exitCode, bool outputMissing);
    static QString InstallFailedMessage(const QString& reason, int exitCode);
    static QString UnpackFailedMessage(const QString& folder, const QString& problem);
    static QString DeployFailedMessage();

    static constexpr const char* kLocation = "Ravelin2021/08/31.Form1.PushButton2_Click";

  private:
    // The run once the checks have passed: deploy, install, join, clean up.
    void JoinListedBooks(ErrorReport& report);
    // The stages; each gives back the message that stops the run, or nothing
    // when it went well.
    QString Deploy(ErrorReport& report, deployment::ToolkitDeployment& deploy);
    QString InstallPlugin(ErrorReport& report, const QString& temp);
    QString JoinBooks(ErrorReport& report, const QString& temp);
    // The quoted input paths, one entry at a time with the bar showing each.
    QString InputArguments(ErrorReport& report);

    void ShowPlain(const QString& text);
    void Pause(int seconds);

    Window w_;
    bool joinInProgress_ = false;
    std::function<void(int)> pause_;
};
