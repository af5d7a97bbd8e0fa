/*
 * Handles the "Start Joining" click: it refuses a second run while one is going on, checks that
 * the list has entries and that the output folder exists, then deploys the converter, installs its
 * merge plug-in, builds the input arguments and runs the join. Each stage returns a failure
 * message, empty when it went well, and a later stage runs only while that message is still empty.
 * Every action goes through ErrorReport::Step with its own label. The clean-up and the final
 * message run whatever the stages returned. joinInProgress_ is set for the whole run and cleared
 * at the end.
 */
#include "JoinRun.h"

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "AppError.h"
#include "ConverterCommands.h"
#include "Deployment.h"
#include "ErrorReport.h"
#include "Events.h"
#include "FileList.h"
#include "FileSystem.h"
#include "ModalUi.h"
#include "MousePointer.h"
#include "ProgressBar.h"
#include "Shell32.h"

namespace {

// Only the blanks at either end; the quotes of the entries stay.
QString TrimBlanks(const QString& text) {
    // Only the space character is stripped, not tabs. For example, `  "a" "b" ` becomes `"a" "b"`.
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from) == QLatin1Char(' ')) ++from;
    while (to > from && text.at(to - 1) == QLatin1Char(' ')) --to;
    return text.mid(from, to - from);
}

// What the output path held before the join, to tell a new book from an old one.
struct OutputState {
    bool exists = false;
    // Zero-initialised; it is only read when exists is true.
    struct stat st {};
};

OutputState ReadOutputState(const QString& path) {
    OutputState s;
    // stat follows links, so a link at the output path is judged by its target. Any stat failure
    // counts as "no file", not only a missing one.
    s.exists = ::stat(QFile::encodeName(path).constData(), &s.st) == 0;
    return s;
}

bool NewBookAppeared(const OutputState& before, const OutputState& after) {
    // The output must be a regular file afterwards. If one was there before, any change in device,
    // inode, size, or modification or change time (to the nanosecond) marks it as new; an old book
    // left untouched does not count.
    if (!after.exists || !S_ISREG(after.st.st_mode)) return false;
    if (!before.exists) return true;
    const auto& a = before.st;
    const auto& b = after.st;
    return a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_size != b.st_size ||
           a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec ||
           a.st_ctim.tv_sec != b.st_ctim.tv_sec || a.st_ctim.tv_nsec != b.st_ctim.tv_nsec;
}

// Why a tool did not do its work, when it printed no reason of its own.
QString StatusText(int exitCode) {
    // RunAndWait returns errno + kStartFailureBase when a program cannot start, so subtracting the
    // base recovers errno. For example, ENOENT (2) arrives as -2147221502 and gives "could not be
    // started (No such file or directory)". Exit statuses are not negative, so they fall through
    // to the plain status text.
    const int startError = exitCode - shell32::kStartFailureBase;
    if (exitCode < 0 && startError > 0 && startError < 4096)
        return QStringLiteral("it could not be started (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(startError)));
    return QStringLiteral("it ended with status %1").arg(exitCode);
}

}  // namespace

JoinRun::JoinRun(Window window) : w_(std::move(window)) {}

void JoinRun::PauseSeconds(int seconds) {
    QElapsedTimer clock;
    clock.start();
    // Multiplying in 64 bits keeps large second counts from overflowing.
    const qint64 span = qint64(seconds) * 1000;
    for (;;) {
        // Events are processed before the time check, so even a zero-second pause handles them
        // once.
        DoEvents();
        const qint64 left = span - clock.elapsed();
        if (left <= 0) return;
        // Sleeps at most 10 ms per turn so the window keeps responding, and only the remaining
        // time on the last turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(left, 10)));
    }
}

QString JoinRun::JoinFailedMessage(const QString& reason, int exitCode, bool outputMissing) {
    QString why = reason;
    // The converter's own last error line comes first, then a non-zero status, then a missing
    // output. For example, an empty reason, code 0 and no new file give "...: the converter made
    // no joined.epub".
    if (why.isEmpty())
        why = exitCode != 0 ? QStringLiteral("the converter failed: ") + StatusText(exitCode)
                            : QString();
    if (why.isEmpty() && outputMissing) why = QStringLiteral("the converter made no joined.epub");
    return QStringLiteral("The books could not be joined: ") + why;
}

QString JoinRun::InstallFailedMessage(const QString& reason, int exitCode) {
    return QStringLiteral("The books were not joined: the merge plug-in could not be installed: ") +
           (reason.isEmpty() ? StatusText(exitCode) : reason);
}

QString JoinRun::UnpackFailedMessage(const QString& folder, const QString& problem) {
    return QStringLiteral(
               "The books were not joined: the converter could not be unpacked into \"") +
           folder + QStringLiteral("\": ") + problem;
}

QString JoinRun::DeployFailedMessage() {
    return QStringLiteral("The books were not joined: the converter could not be put in place.");
}

void JoinRun::ShowPlain(const QString& text) {
    w_.ui.ShowMessage(w_.owner, text, w_.applicationTitle(), ModalUi::Icon::None);
}

void JoinRun::Pause(int seconds) {
    // A test hook, when set, replaces the real event-processing pause.
    if (pause_)
        pause_(seconds);
    else
        PauseSeconds(seconds);
}

void JoinRun::PushButton2_Click() {
    ErrorReport report(w_.ui, w_.owner, QString::fromLatin1(kLocation));
    bool busy = false;
    report.Step(100, [&] { busy = joinInProgress_; });
    if (busy) return;
    report.Step(102, [&] { joinInProgress_ = true; });

    // A failing test goes on as if it had passed.
    bool empty = false;
    report.Step(104, [&] { empty = w_.list.Count() == 0; });
    bool folderMissing = false;
    // The folder is checked only for a non-empty list, so "No files added." takes precedence.
    if (!empty)
        report.Step(106, [&] { folderMissing = !fs_util::FolderExists(w_.outputFolderText()); });

    if (empty)
        report.Step(170, [&] { ShowPlain(QStringLiteral("No files added.")); });
    else if (folderMissing)
        report.Step(168, [&] {
            ShowPlain(QStringLiteral("Folder does not exist. Please select another folder."));
        });
    else
        JoinListedBooks(report);

    report.Step(172, [&] { joinInProgress_ = false; });
}

void JoinRun::JoinListedBooks(ErrorReport& report) {
    report.Step(108, [&] { w_.pointer.SetMousePointer(mouse_pointer::kHourglass); });
    report.Step(110, [&] { DoEvents(); });

    // The converter goes into the temporary folder and comes out again; a
    // step that fails stops the run before anything that needs it.
    // Runs that share the temporary folder take turns from the deployment to
    // the clean-up.
    deployment::ToolkitDeployment deploy(&w_.bar, w_.list.Count());
    // Each stage runs only when the stages before it reported no failure.
    QString failure = Deploy(report, deploy);
    if (failure.isEmpty()) failure = InstallPlugin(report, deploy.TempFolder());
    if (failure.isEmpty()) failure = JoinBooks(report, deploy.TempFolder());

    // The deployment folder is removed even after a failed stage.
    report.Step(158, [&] { deploy.RemoveDeploymentFolder(); });
    report.Step(160, [&] { w_.pointer.SetMousePointer(mouse_pointer::kDefault); });
    report.Step(162, [&] { w_.bar.SetValue(0); });
    report.Step(164, [&] { w_.bar.SetText(QString::fromLatin1(shell32::kRestingText)); });
    report.Step(166, [&] { ShowPlain(failure.isEmpty() ? QStringLiteral("Done.") : failure); });
}

QString JoinRun::Deploy(ErrorReport& report, deployment::ToolkitDeployment& deploy) {
    deploy.Run([&](const deployment::ToolkitDeployment::Step& step,
                   const std::function<void()>& run) { report.Step(step.label, run); });
    // UnzipRan tells an unpacking failure, which has a specific problem to report, apart from a
    // failure in an earlier step.
    if (deploy.Unpacked()) return QString();
    // A step before the unpacking failed and has been reported already.
    return deploy.UnzipRan() ? UnpackFailedMessage(converter::DeploymentFolder(deploy.TempFolder()),
                                                   deploy.UnpackProblem())
                             : DeployFailedMessage();
}

QString JoinRun::InstallPlugin(ErrorReport& report, const QString& temp) {
    QString failure;
    bool installed = false;
    report.Step(130, [&] {
        QString reason;
        const int code =
            shell32::RunAndWait(converter::InstallCommandLine(temp), 0, &w_.bar, w_.bar.Text(),
                                shell32::WholeNumber(w_.bar.Value()), w_.list.Count(), &reason);
        installed = code == 0;
        if (!installed) failure = InstallFailedMessage(reason, code);
    });
    // If the step failed before setting either value, installed stays false with no message, so a
    // generic one is used.
    if (!installed && failure.isEmpty())
        failure =
            QStringLiteral("The books were not joined: the merge plug-in could not be installed.");
    return failure;
}

QString JoinRun::JoinBooks(ErrorReport& report, const QString& temp) {
    report.Step(132, [&] { w_.pointer.SetMousePointer(mouse_pointer::kHourglass); });
    QString outputPath;
    report.Step(134, [&] { outputPath = converter::OutputPath(w_.outputFolderText()); });
    const QString inputs = InputArguments(report);

    QString failure;
    bool joined = false;
    report.Step(156, [&] {
        // The output is snapshotted just before the run and again just after it, to tell a freshly
        // written book from one left by an earlier run.
        const OutputState before = ReadOutputState(outputPath);
        QString reason;
        const int code = shell32::RunAndWait(
            converter::JoinCommandLine(temp, outputPath, inputs), 0, &w_.bar, w_.bar.Text(),
            shell32::WholeNumber(w_.bar.Value()), w_.list.Count(), &reason);
        const bool appeared = NewBookAppeared(before, ReadOutputState(outputPath));
        // Both a zero exit status and a new book are required; a converter that exits with 0 but
        // writes nothing counts as failed.
        joined = code == 0 && appeared;
        if (!joined) failure = JoinFailedMessage(reason, code, !appeared);
    });
    if (!joined && failure.isEmpty()) failure = QStringLiteral("The books could not be joined.");
    return failure;
}

QString JoinRun::InputArguments(ErrorReport& report) {
    QString inputs;
    report.Step(136, [&] { inputs.clear(); });
    int n = 0;
    report.Step(138, [&] { n = w_.list.Count(); });
    // List entries are numbered from 1.
    for (int i = 1; i <= n; ++i) {
        // Other handlers run while events are processed, so an entry may be
        // gone. One that cannot be read is reported and left out: going on
        // with the text read before would join the previous book twice.
        QString entry;
        const bool read = report.Step(140, [&] { entry = w_.list.Text(i); });
        report.Step(142, [&] {
            const int m = w_.list.Count();
            // A list emptied mid-run leaves the bar's share undefined.
            if (m == 0)
                throw AppError(AppError::kDivisionByZero, QStringLiteral("Division by zero"));
            // The share uses the count as it is now, not n. For example, i = 2 of m = 4 gives 50.
            w_.bar.SetValue(static_cast<double>(i) / m * 100.0);
        });
        report.Step(144, [&] {
            w_.bar.SetText(QStringLiteral("Processing: ") + converter::FileNameFromPath(entry));
        });
        report.Step(146, [&] { DoEvents(); });
        // An entry that could not be read adds nothing, so no stale text is appended.
        if (read) report.Step(148, [&] { inputs += converter::InputArgument(entry); });
        report.Step(150, [&] { Pause(1); });
    }
    // Only the blanks at either end of the assembled argument text are removed.
    report.Step(154, [&] { inputs = TrimBlanks(inputs); });
    return inputs;
}
