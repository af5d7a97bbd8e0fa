// One "Start Joining" in a process of its own, for the tests that run several
// joins at once: the main window's parts without a window, the real
// deployment, converter and pauses.
//
//   join_run_driver OUTPUT_FOLDER BOOK...
//
// Prints every text the progress bar showed ("bar: ...", each once, in order),
// every message the run gave ("message: ...") and when its first and last
// one-second pause began ("pauses: FIRST LAST", milliseconds since the epoch),
// which lie inside the run's turn; and "pause" the moment each pause begins.
// TEMP and XDG_CONFIG_HOME come from the
// caller.
#include <QApplication>
#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <thread>

#include "FileList.h"
#include "FileSystem.h"
#include "JoinRun.h"
#include "MousePointer.h"
#include "ProgressBar.h"
#include "ScriptedModalUi.h"
#include "Shell32.h"
#include "TestPaths.h"

namespace {

struct Pointer : MousePointerHost {
    int value = mouse_pointer::kDefault;
    int MousePointer() const override { return value; }
    void SetMousePointer(int v) override { value = v; }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER BOOK...\n", argv[0]);
        return 2;
    }
    fs_util::SetProgramFolderOverride(test_paths::ProgramDir());

    QWidget owner;
    ScriptedModalUi ui;
    FileList list;
    ProgressBar bar;
    Pointer pointer;
    bar.SetText(QString::fromLatin1(shell32::kRestingText));
    for (int i = 2; i < args.size(); ++i) list.AddListEntry(args[i]);
    const QString folder = args[1];
    JoinRun run(JoinRun::Window{&owner, ui, list, bar, pointer, [&] { return folder; },
                                [] { return QStringLiteral("Foliobind"); }});

    QStringList seen;
    auto note = [&] {
        if (seen.isEmpty() || seen.back() != bar.Text()) seen << bar.Text();
    };
    shell32::SetPassPauseForTesting([&] {
        note();
        JoinRun::PauseSeconds(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    qint64 firstPause = 0;
    qint64 lastPause = 0;
    run.SetPauseForTesting([&](int seconds) {
        note();
        lastPause = QDateTime::currentMSecsSinceEpoch();
        if (firstPause == 0) firstPause = lastPause;
        // At once, so a caller can act while the run holds its turn.
        std::printf("pause\n");
        std::fflush(stdout);
        JoinRun::PauseSeconds(seconds);
    });

    run.PushButton2_Click();

    for (const QString& text : seen) std::printf("bar: %s\n", qPrintable(text));
    for (const QString& text : ui.MessageTexts()) std::printf("message: %s\n", qPrintable(text));
    std::printf("pauses: %lld %lld\n", firstPause, lastPause);
    return 0;
}
