/*
 * Exercises shell32::RunAndWait, which splits a command line, starts the process and waits for it
 * pass by pass while driving a progress bar. It also tests the helpers EffectiveWindowStyle,
 * RoundHalfEven and AdvanceFor. Covered cases are start failures (errno plus kStartFailureBase),
 * exit codes and signal ends, the last error line kept as a reason, argument splitting, and bar
 * behaviour. From pass 50 the text gains ", Please wait.. N" and the value steps every 150 passes
 * up to a ceiling. child_control supplies children that wait until killed, and PassHook sees each
 * pass so a test can end the child at a chosen one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <map>

#include "ChildControl.h"
#include "ProgressBar.h"
#include "Shell32.h"

using child_control::EndAndAwait;
using child_control::PassHook;
using child_control::ReadPid;
using child_control::WaitingChildCommand;
using shell32::RunAndWait;

namespace {

// A script that writes each argument it gets on a line of its own.
QString WriteArgumentEcho(const QString& path, const QString& outFile) {
    // The output path is single-quoted inside the script, and the script is made runnable by its
    // owner only.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
            QFile::encodeName(outFile) + "'\n");
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // A trailing newline leaves an empty last element, which is dropped.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

TEST(RunAndWaitTest, ProgramThatDoesNotExistGivesErrnoPlusBaseAndLeavesTheBar) {
    ProgressBar bar;
    bar.SetText(QStringLiteral("before"));
    bar.SetValue(37);
    // The quotes keep the blank inside one program name. Starting fails, so the bar must stay as
    // it was set.
    const auto result = RunAndWait(QStringLiteral("\"/no/such folder/calibre-debug.exe\" -a x"), 0,
                                   &bar, QStringLiteral("cap"), 0, 2);
    EXPECT_EQ(result, ENOENT + shell32::kStartFailureBase);
    EXPECT_LT(result, 0);
    EXPECT_EQ(bar.Text(), QStringLiteral("before"));
    EXPECT_EQ(bar.Value(), 37);
}

TEST(RunAndWaitTest, FileWithoutRunPermissionIsAStartFailure) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.exe"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    EXPECT_EQ(RunAndWait(QLatin1Char('"') + path + QLatin1Char('"'), 0, nullptr, QString(), 0, 1),
              EACCES + shell32::kStartFailureBase);
}

// The long one: about sixty real passes of 100 ms, so the wait message shows.
TEST(RunAndWaitTest, SlowProcessShowsTheWaitMessageAndRestoresTheCaption) {
    // Clearing the pass pause hook makes each pass really wait.
    shell32::SetPassPauseForTesting({});
    ProgressBar bar;
    bar.SetText(QStringLiteral("Processing: b.epub"));
    bar.SetValue(100);
    QStringList seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.last() != bar.Text()) seen << bar.Text();
    });
    sampler.start(20);
    // Six seconds at about 100 ms a pass is some sixty passes, past pass 50, where the wait
    // message first appears.
    const auto result = RunAndWait(QStringLiteral("sh -c \"sleep 6; exit 3\""), 0, &bar,
                                   QStringLiteral("Processing: b.epub"), 100, 5);
    sampler.stop();
    EXPECT_EQ(result, 3);
    const QRegularExpression wait(QStringLiteral("^Processing: b\\.epub, Please wait\\.\\. \\d+$"));
    EXPECT_FALSE(seen.filter(wait).isEmpty()) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(bar.Text(), QStringLiteral("Processing: b.epub"));
    // The first step happens at the message's first showing: the start value.
    EXPECT_EQ(bar.Value(), 100);
}

TEST(RunAndWaitTest, EmptyCaptionShowsBareMessageAndEndsOnRestingText) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    ProgressBar bar;
    QString atPass60;
    // The hook for pass 61 sees what pass 60 wrote, and 60 − 50 gives the counter 10.
    PassHook hook([&](int pass) {
        if (pass == 61) atPass60 = bar.Text();
        if (pass == 61) EndAndAwait(ReadPid(pidFile), SIGTERM);
    });
    RunAndWait(WaitingChildCommand(pidFile), 0, &bar, QString(), 0, 2);
    EXPECT_EQ(atPass60, QStringLiteral("Please wait.. 10"));
    // With an empty caption the message has no prefix, and at the end the bar shows the resting
    // text rather than the empty caption.
    EXPECT_EQ(bar.Text(), QStringLiteral("Progress Bar"));
}

TEST(RunAndWaitTest, WithoutABarTheProcessIsStillWaitedFor) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    PassHook hook([&](int pass) {
        if (pass == 300) EndAndAwait(ReadPid(pidFile), SIGTERM);
    });
    const auto result =
        RunAndWait(WaitingChildCommand(pidFile), 0, nullptr, QStringLiteral("c"), 0, 1);
    // A child ended by a signal reports 128 plus the signal number.
    EXPECT_EQ(result, 128 + SIGTERM);
    // The pass that saw it still running, then the one that saw it end.
    EXPECT_EQ(hook.Passes(), 301);
}

TEST(RunAndWaitTest, SignalEndsAreReportedAs128PlusTheSignal) {
    // The shell kills itself with SIGKILL, so no exit code of its own is ever returned.
    EXPECT_EQ(RunAndWait(QStringLiteral("sh -c \"kill -KILL $$\""), 0, nullptr, QString(), 0, 1),
              128 + SIGKILL);
}

TEST(RunAndWaitTest, KeepsTheLastErrorLineAndNeverStallsOnOutput) {
    // Far more than a pipe holds, on both streams, before the reason is printed.
    QString reason;
    // 300000 lines on each stream overflow a pipe, so output left unread would block the child.
    // The reason kept is the last non-empty error line; the trailing blank echo is skipped.
    const auto result = RunAndWait(
        QStringLiteral("sh -c \"yes out | head -n 300000; yes err | head -n 300000 >&2; "
                       "echo 'first line' >&2; echo 'EpubMerge: book 2 is not an EPUB' >&2; "
                       "echo >&2; exit 2\""),
        0, nullptr, QString(), 0, 1, &reason);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(reason, QStringLiteral("EpubMerge: book 2 is not an EPUB"));
}

TEST(RunAndWaitTest, ReturnsWhenTheProcessEndsEvenIfItsChildKeepsTheErrorStream) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // The background sleep inherits the error stream and holds it open.
    const auto result = RunAndWait(
        QStringLiteral("sh -c \"sleep 1000 & echo $! > '%1'; echo done >&2; exit 4\"").arg(pidFile),
        0, nullptr, QString(), 0, 1);
    // The shell's exit ends the wait even though the background sleep still holds stderr; the
    // sleep is then killed through its recorded pid.
    EXPECT_EQ(result, 4);
    ::kill(ReadPid(pidFile), SIGKILL);
}

// The command line is split as QProcess::splitCommand splits it: quotes group
// blanks, three quotes stand for one literal quote.
TEST(RunAndWaitTest, ArgumentsArriveAsTheSplitterForms) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("args.txt"));
    const QString script =
        WriteArgumentEcho(dir.filePath(QStringLiteral("echo args \"q\".sh")), out);
    QString quoted = script;
    // Inside the quoted word each quote becomes three quotes, the splitter's form for a literal
    // quote.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\"\""));
    const QString command =
        QLatin1Char('"') + quoted + QLatin1Char('"') +
        QStringLiteral(" -a  --output=\"/x y/joined.epub\" \"say \"\"\"hi\"\"\"\" plain");
    EXPECT_EQ(RunAndWait(command, 0, nullptr, QString(), 0, 1), 0);
    // The two blanks after -a make no empty argument. Quotes join "/x y/joined.epub" onto
    // --output=, and the tripled quotes leave say "hi" as one argument.
    EXPECT_EQ(ReadLines(out),
              (QStringList{QStringLiteral("-a"), QStringLiteral("--output=/x y/joined.epub"),
                           QStringLiteral("say \"hi\""), QStringLiteral("plain")}));
}

struct StyleRow {
    const char* name;
    std::optional<int> given;
    int effective;
};

class WindowStyleTest : public ::testing::TestWithParam<StyleRow> {};

TEST_P(WindowStyleTest, OutOfRangeOrAbsentMeansSixAndTheProcessStillRuns) {
    const StyleRow& row = GetParam();
    // Each row's out-of-range or absent style becomes 6, and the process runs whatever the style.
    EXPECT_EQ(shell32::EffectiveWindowStyle(row.given), row.effective);
    EXPECT_EQ(RunAndWait(QStringLiteral("sh -c \"exit 5\""), row.given, nullptr, QString(), 0, 1),
              5);
}

INSTANTIATE_TEST_SUITE_P(Styles, WindowStyleTest,
                         ::testing::Values(StyleRow{"Seven", 7, 6}, StyleRow{"MinusOne", -1, 6},
                                           StyleRow{"Absent", std::nullopt, 6},
                                           StyleRow{"Hidden", 0, 0}, StyleRow{"Six", 6, 6},
                                           StyleRow{"Three", 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Exact halves go to the even neighbour, negative ones included; anything off the half rounds
// normally.
TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(shell32::RoundHalfEven(2.5), 2);
    EXPECT_EQ(shell32::RoundHalfEven(3.5), 4);
    EXPECT_EQ(shell32::RoundHalfEven(0.5), 0);
    EXPECT_EQ(shell32::RoundHalfEven(-2.5), -2);
    EXPECT_EQ(shell32::RoundHalfEven(2.4999), 2);
    EXPECT_EQ(shell32::RoundHalfEven(2.5001), 3);
}

// How far the bar has advanced after each stepping pass, read through the real
// runner with a child that is ended at a chosen pass.
struct AdvanceRow {
    const char* name;
    std::int32_t startValue;
    std::int32_t itemCount;
    std::int32_t step;
    std::int32_t ceiling;
    // values[k] is the bar value from pass 50 + 150k until the next step.
    std::vector<double> values;  // at passes 50, 200, 350, ...
};

class BarAdvanceTest : public ::testing::TestWithParam<AdvanceRow> {};

TEST_P(BarAdvanceTest, StepCeilingAndBarValues) {
    const AdvanceRow& row = GetParam();
    const shell32::Advance a = shell32::AdvanceFor(row.startValue, row.itemCount);
    EXPECT_EQ(a.step, row.step);
    EXPECT_EQ(a.ceiling, row.ceiling);

    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    ProgressBar bar;
    bar.SetValue(-7);  // a value the runner never sets, to see the first step land
    // For 11 values the last step is at pass 50 + 150 × 10 = 1550; the child is ended two passes
    // later.
    const int lastStepPass = 50 + 150 * static_cast<int>(row.values.size() - 1);
    std::map<int, double> valueAfterPass;
    std::map<int, QString> textAfterPass;
    PassHook hook([&](int pass) {
        // The pause of pass n comes before that pass updates the bar.
        valueAfterPass[pass - 1] = bar.Value();
        textAfterPass[pass - 1] = bar.Text();
        if (pass == lastStepPass + 2) EndAndAwait(ReadPid(pidFile), SIGTERM);
    });
    RunAndWait(WaitingChildCommand(pidFile), 0, &bar, QStringLiteral("Processing: b.epub"),
               row.startValue, row.itemCount);

    // Before pass 50 the bar is untouched: the value is still −7 and the text has never been set.
    for (int pass = 0; pass <= lastStepPass + 1; ++pass) {
        if (pass < 50) {
            ASSERT_EQ(valueAfterPass[pass], -7)
                << "the bar moved before the message, pass " << pass;
            ASSERT_EQ(textAfterPass[pass], QString()) << "pass " << pass;
            continue;
        }
        // Between steps the bar holds the last step's value.
        ASSERT_EQ(valueAfterPass[pass], row.values[(pass - 50) / 150]) << "after pass " << pass;
        ASSERT_EQ(textAfterPass[pass],
                  QStringLiteral("Processing: b.epub, Please wait.. %1").arg(pass - 50));
    }
    EXPECT_EQ(bar.Text(), QStringLiteral("Processing: b.epub"));
}

// Every row fits step = RoundHalfEven(100 / items / 10) and ceiling = RoundHalfEven(start + 100 /
// items − step); for two items from 0 that gives 5 and 0 + 50 − 5 = 45. Steps stop at the ceiling,
// so in HalfStepGoesToEven 22 + 2 is held at 23.
INSTANTIATE_TEST_SUITE_P(
    Table, BarAdvanceTest,
    ::testing::Values(
        AdvanceRow{"Start0Items2", 0, 2, 5, 45, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 45}},
        AdvanceRow{"Start0Items3", 0, 3, 3, 30, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 30}},
        AdvanceRow{"Start100Items5",
                   100,
                   5,
                   2,
                   118,
                   {100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 118}},
        AdvanceRow{"Start0Items20", 0, 20, 0, 5, {0, 0, 0}},
        // 100 / 4 / 10 = 2.5 rounds down to the even 2.
        AdvanceRow{
            "HalfStepGoesToEven", 0, 4, 2, 23, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 23}},
        // 0 + 12.5 - 1 = 11.5 rounds up to the even 12; 1 + 12.5 - 1 = 12.5 rounds down to 12.
        AdvanceRow{"HalfCeilingUp", 0, 8, 1, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}},
        AdvanceRow{"HalfCeilingDown", 1, 8, 1, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
