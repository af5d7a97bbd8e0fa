// Times the parts of one join that are not the per-entry pauses: deploying the
// carried toolkit, installing the plug-in, the join itself and the clean-up,
// through the same routines "Start Joining" uses (without a window).
//
//   foliobind_join_timing RUNS OUTPUT_FOLDER BOOK...
//
// TEMP and XDG_CONFIG_HOME should point at folders of the caller's own.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "ConverterCommands.h"
#include "Deployment.h"
#include "FileSystem.h"
#include "Shell32.h"

namespace {

// Milliseconds spent in each timed phase of one run; Total adds the four, so it leaves out the
// per-entry pauses.
struct Times {
    qint64 deploy, install, join, cleanUp;
    qint64 Total() const { return deploy + install + join + cleanUp; }
};

// Takes v by value, so sorting does not reorder the caller's vector. With an even count it gives
// the upper of the two middle values: {3,5,8,9} gives index 2, which is 8. v must not be empty;
// main only calls it after at least one run has been pushed, because any failing run returns
// first.
qint64 Median(std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // args[0] is the program, so fewer than four entries means no book was named.
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s RUNS OUTPUT_FOLDER BOOK...\n", argv[0]);
        return 2;
    }
    // A RUNS that is not a number makes toInt give 0, and zero or a negative count is raised to a
    // single run.
    const int runs = std::max(1, args[1].toInt());
    const QString outputPath = converter::OutputPath(args[2]);
    QString inputs;
    // Each book is appended as converter::InputArgument formats it, and the trimmed result goes
    // whole into the join command line.
    for (int i = 3; i < args.size(); ++i) inputs += converter::InputArgument(args[i]);
    inputs = inputs.trimmed();
    // The number of books is passed to both RunAndWait calls and is also printed as seconds of
    // pauses in the summary.
    const int count = int(args.size() - 3);
    // Set once before the loop, so every run's deployment and command lines come after it.
    fs_util::SetProgramFolderOverride(QStringLiteral(FOLIOBIND_PROGRAM_DIR));

    std::vector<Times> all;
    try {
        for (int run = 1; run <= runs; ++run) {
            Times t{};
            QElapsedTimer clock;

            clock.start();
            deployment::ToolkitDeployment deploy;
            deploy.Run();
            t.deploy = clock.elapsed();
            const QString temp = deploy.TempFolder();
            // Any failing phase ends the program with 1 at once. No median is printed then, and
            // only the lines of runs that already finished remain.
            if (!deploy.Unpacked()) {
                std::fprintf(stderr, "unpacking failed: %s\n", qPrintable(deploy.UnpackProblem()));
                return 1;
            }

            QString reason;
            clock.restart();
            // A non-zero code counts as failure, and RunAndWait fills reason with the text that is
            // printed.
            int code = shell32::RunAndWait(converter::InstallCommandLine(temp), 0, nullptr,
                                           QString(), 0, count, &reason);
            t.install = clock.elapsed();
            if (code != 0) {
                std::fprintf(stderr, "installation failed (%d): %s\n", code, qPrintable(reason));
                return 1;
            }

            // The old output is removed first, so the FileExists check after the join proves that
            // this run wrote it.
            QFile::remove(outputPath);
            clock.restart();
            code = shell32::RunAndWait(converter::JoinCommandLine(temp, outputPath, inputs), 0,
                                       nullptr, QString(), 100, count, &reason);
            t.join = clock.elapsed();
            if (code != 0 || !fs_util::FileExists(outputPath)) {
                std::fprintf(stderr, "join failed (%d): %s\n", code, qPrintable(reason));
                return 1;
            }

            clock.restart();
            // Reached only after a successful join. The early returns above skip this timed
            // removal.
            deploy.RemoveDeploymentFolder();
            t.cleanUp = clock.elapsed();

            std::printf(
                "run %d: deployment %lld ms, installation %lld ms, join %lld ms, "
                "clean-up %lld ms, total %lld ms\n",
                run, t.deploy, t.install, t.join, t.cleanUp, t.Total());
            all.push_back(t);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }

    // Takes a pointer to a Times member, so one helper gives the median of any phase. For example,
    // &Times::join collects every run's join time.
    auto median = [&](qint64 Times::*field) {
        std::vector<qint64> v;
        for (const Times& t : all) v.push_back(t.*field);
        return Median(v);
    };
    // The median total comes from per-run totals, not from summing the phase medians, and the two
    // can differ. With only deploy and join non-zero, runs (1,1), (9,9) and (5,0) give medians 5
    // and 1, but the median total is 5, not 6.
    std::vector<qint64> totals;
    for (const Times& t : all) totals.push_back(t.Total());
    // The pauses are not timed here. The hint counts one second per book, so count is passed
    // twice.
    std::printf(
        "median of %d: deployment %lld ms, installation %lld ms, join %lld ms, "
        "clean-up %lld ms, total %lld ms (%d books; add %d s of pauses for the real run)\n",
        runs, median(&Times::deploy), median(&Times::install), median(&Times::join),
        median(&Times::cleanUp), Median(totals), count, count);
    return 0;
}
