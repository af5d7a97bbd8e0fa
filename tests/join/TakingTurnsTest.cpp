// Join runs that share the temporary folder take turns: the second waits,
// showing the runner's wait message, until the first has cleaned up; a turn
// left by a run that died is taken over at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <vector>

#include "AppError.h"
#include "ConverterCommands.h"
#include "Deployment.h"
#include "DeploymentLock.h"
#include "EpubSpine.h"
#include "JoinTestSupport.h"
#include "ProgressBar.h"
#include "Shell32.h"
#include "TestPaths.h"

using deployment::ToolkitDeployment;
using namespace join_test;

namespace {

// Stands in for the runner's 100 ms pause for the life of the object.
class PassHook {
  public:
    explicit PassHook(std::function<void()> hook) {
        shell32::SetPassPauseForTesting(std::move(hook));
    }
    ~PassHook() { shell32::SetPassPauseForTesting({}); }
};

// True when some process holds the lock on path (probed without taking it
// over, and without removing the file).
bool LockedByAnother(const QString& path) {
    // Opening read-only without O_CREAT means a missing lock file reads as not held and the probe
    // never creates one. Because flock locks belong to each open file description, a lock held by
    // this same process through another descriptor (as in the first test, where `first` or `d`
    // holds it) also reads as held.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Only EWOULDBLOCK counts as held; any other failure of flock reads as free. When the probe
    // does get the lock, it holds it only until the close below releases it.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

class TakingTurnsTest : public ::testing::Test {
  protected:
    // Every test works inside env_'s temporary folder T(), so nothing may run if it could not be
    // set up.
    void SetUp() override { ASSERT_TRUE(env_.IsValid()); }
    QString T() const { return env_.Temp(); }
    // The lock lives inside T itself; the first test shows it there as the entry "calibre.lock".
    QString Lock() const { return converter::LockFile(T()); }
    Environment env_;
};

// The turn is held here through a separate DeploymentLock in the same process, so the deployment's
// own flock on the lock path conflicts with it just as another process's would.
TEST_F(TakingTurnsTest, ASecondRunWaitsWithTheRunnersMessageAndDeploysOnceTheFirstLetsGo) {
    DeploymentLock first(Lock());
    ASSERT_TRUE(first.TryTake());
    ProgressBar bar;
    bar.SetText(QStringLiteral("Progress Bar"));
    bar.SetValue(0);

    std::vector<QString> seen;  // the bar's text as each pass begins its pause
    // Runs in place of every pause. It records the bar's text at that moment and, at the 55th
    // pause, checks the folder and lets the turn go from inside the wait.
    PassHook hook([&] {
        seen.push_back(bar.Text());
        // Checking this late shows that neither the quiet passes nor the passes that show the
        // message touched T: only the lock file is there.
        if (seen.size() == 55) {
            EXPECT_EQ(Entries(T()), QStringList{QStringLiteral("calibre.lock")})
                << "the waiting run touched the temporary folder";
            first.Release();
        }
    });
    ToolkitDeployment d(&bar, 2);
    d.Run();

    // Nothing for fifty passes, then the runner's message and count; the
    // pass after the first let go ends the wait.
    ASSERT_EQ(seen.size(), 56u);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(seen[i], QStringLiteral("Progress Bar")) << i;
    for (size_t i = 50; i < 56; ++i)
        EXPECT_EQ(seen[i], QStringLiteral("Progress Bar, Please wait.. %1").arg(i - 50));
    // Once the wait ends, the bar's own text is put back.
    EXPECT_EQ(bar.Text(), QStringLiteral("Progress Bar"));
    ASSERT_TRUE(d.Unpacked()) << d.UnpackProblem().toStdString();
    // After Run the deployment still holds the turn; only RemoveDeploymentFolder gives it up. The
    // test then expects T to be empty, lock file included.
    EXPECT_TRUE(LockedByAnother(Lock())) << "the turn is not held until the clean-up";

    d.RemoveDeploymentFolder();
    EXPECT_EQ(Entries(T()), QStringList());
}

TEST_F(TakingTurnsTest, TheFirstRunTakesItsTurnWithoutAPause) {
    int passes = 0;
    PassHook hook([&] { ++passes; });
    ProgressBar bar;
    bar.SetText(QStringLiteral("Progress Bar"));
    ToolkitDeployment d(&bar, 1);
    d.Run();
    // With no other holder, not a single pause is taken.
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(bar.Text(), QStringLiteral("Progress Bar"));
    ASSERT_TRUE(d.Unpacked()) << d.UnpackProblem().toStdString();
    EXPECT_EQ(Entries(T()),
              (QStringList{QStringLiteral("calibre"), QStringLiteral("calibre.lock")}));
    d.RemoveDeploymentFolder();
    EXPECT_EQ(Entries(T()), QStringList());
}

TEST_F(TakingTurnsTest, ALockLeftByAKilledProcessIsTakenOverAtOnce) {
    // The path is encoded before fork, so the child needs nothing beyond open, flock, pause and
    // _exit.
    const QByteArray native = QFile::encodeName(Lock());
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only async-signal-safe calls after fork in a threaded process.
        const int fd = ::open(native.constData(), O_RDONLY | O_CREAT, 0644);
        // If the child cannot take the lock it leaves at once through _exit, skipping the parent's
        // inherited atexit handlers. The poll below then times out and the assertion fails.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        for (;;) ::pause();
    }
    QElapsedTimer clock;
    clock.start();
    while (!LockedByAnother(Lock()) && clock.elapsed() < 10000) QThread::msleep(10);
    ASSERT_TRUE(LockedByAnother(Lock()));
    // SIGKILL gives the child no chance to unlock. The kernel drops its flock when the process
    // dies, but the file stays, as the next assertion checks.
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    ASSERT_TRUE(QFile::exists(Lock()));

    int passes = 0;
    PassHook hook([&] { ++passes; });
    ToolkitDeployment d;
    d.Run();
    // A lock file that exists but is held by nobody must be taken without a single pause.
    EXPECT_EQ(passes, 0) << "waited on a lock nobody holds";
    ASSERT_TRUE(d.Unpacked()) << d.UnpackProblem().toStdString();
    d.RemoveDeploymentFolder();
    EXPECT_EQ(Entries(T()), QStringList());
}

// Something in the lock file's place that no run made: refused before
// anything is deployed, never followed, never waited on.
struct LockRow {
    const char* name;
    std::function<void(const QString& lock, const QString& elsewhere)> setUp;
};

class UnusableLockTest : public TakingTurnsTest, public ::testing::WithParamInterface<LockRow> {};

// victim lies outside T, so any write through a link at the lock path would show up in its bytes
// or its mode.
TEST_P(UnusableLockTest, StopsTheDeploymentWithAClearMessage) {
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    WriteFile(victim, "keep", 0644);
    GetParam().setUp(Lock(), elsewhere.path());
    // The snapshot includes whatever the row put at the lock path; after the failed run, T must
    // still match it.
    const QStringList before = Entries(T());

    ToolkitDeployment d;
    try {
        d.Run();
        FAIL() << "deployed beside an unusable lock";
    } catch (const AppError& e) {
        // The message must begin with the lock path in quotes, so the user sees exactly which file
        // was refused.
        EXPECT_TRUE(e.Description().startsWith(QStringLiteral("The lock file \"") + Lock() +
                                               QStringLiteral("\" cannot be used")))
            << e.Description().toStdString();
    }
    // Cleaning up after a refusal must not remove what the row placed at the lock path. UnzipRan
    // being false shows the refusal came before any unpacking.
    d.RemoveDeploymentFolder();
    EXPECT_FALSE(d.UnzipRan());
    EXPECT_EQ(Entries(T()), before);
    EXPECT_EQ(ReadFile(victim), QByteArrayLiteral("keep"));
    EXPECT_EQ(Mode(victim), 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, UnusableLockTest,
    ::testing::Values(LockRow{"LinkToAFileElsewhere",
                              [](const QString& lock, const QString& elsewhere) {
                                  MakeLink(elsewhere + QStringLiteral("/victim"), lock);
                              }},
                      LockRow{"DanglingLink",
                              [](const QString& lock, const QString& elsewhere) {
                                  MakeLink(elsewhere + QStringLiteral("/nothing"), lock);
                              }},
                      LockRow{"Folder",
                              [](const QString& lock, const QString&) { MakeFolder(lock); }},
                      LockRow{"Fifo",
                              [](const QString& lock, const QString&) {
                                  // A FIFO at the lock path; the row uses mode 0600.
                                  ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole runs in processes of their own, as two windows would run them.
struct DriverRun {
    // Filled from the driver's stdout lines that start "message: " and "bar: ".
    QStringList messages;
    QStringList barTexts;
    // Both pause values come from the driver's "pauses: first last" line. They stay 0 when that
    // line is missing or not made of two parts.
    qint64 firstPause = 0;
    qint64 lastPause = 0;
};

// Lines are matched by prefix and the prefix is cut off: 9, 5 and 8 are the lengths of "message:
// ", "bar: " and "pauses: ". For example, "pauses: 1500 2300" gives firstPause 1500 and lastPause
// 2300. Lines with any other start are ignored.
DriverRun ParseDriver(const QByteArray& output) {
    DriverRun r;
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QStringLiteral("message: "))) r.messages << line.mid(9);
        if (line.startsWith(QStringLiteral("bar: "))) r.barTexts << line.mid(5);
        if (line.startsWith(QStringLiteral("pauses: "))) {
            const QStringList parts = line.mid(8).split(QLatin1Char(' '));
            if (parts.size() == 2) {
                r.firstPause = parts[0].toLongLong();
                r.lastPause = parts[1].toLongLong();
            }
        }
    }
    return r;
}

class ConcurrentRunsTest : public TakingTurnsTest {
  protected:
    void SetUp() override {
        TakingTurnsTest::SetUp();
        ASSERT_TRUE(config_.isValid());
    }

    // Starts one join of books into folder in a process of its own; both runs
    // share T and the user's configuration folder.
    void Start(QProcess& p, const QString& folder, const QStringList& books) {
        // Both processes get the same TEMP, which is T, so they contend for the same lock. They
        // also get the same configuration folder.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("TEMP"), T());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        p.setProcessEnvironment(e);
        // The driver's stderr goes straight to the test's own, and stdout is kept for ParseDriver.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(JOIN_RUN_DRIVER), QStringList{folder} + books);
        ASSERT_TRUE(p.waitForStarted());
    }

    DriverRun Finish(QProcess& p) {
        // A run gets 240000 ms (four minutes). A run that hangs is killed so the other run and the
        // clean-up checks still happen.
        if (!p.waitForFinished(240000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "a run did not end";
        }
        // A run that crashed or was killed ends with CrashExit, so this also fails for those runs.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        return ParseDriver(p.readAllStandardOutput());
    }

    // The joined book's spine must equal the books' spines laid end to end, in the given order. An
    // input whose spine is empty stops the check, so a book that lost its content cannot pass it.
    static void ExpectJoinedInOrder(const QString& joined, const QStringList& books) {
        std::vector<QByteArray> expected;
        for (const QString& b : books) {
            const auto docs = epub_spine::SpineDocuments(b);
            ASSERT_FALSE(docs.empty()) << b.toStdString();
            expected.insert(expected.end(), docs.begin(), docs.end());
        }
        EXPECT_EQ(epub_spine::SpineDocuments(joined), expected) << joined.toStdString();
        QString report;
        EXPECT_TRUE(PassesEpubcheck(joined, &report)) << report.toStdString();
    }

    QTemporaryDir config_;
};

QString Book(const char* name) { return test_paths::CorpusBook(QString::fromLatin1(name)); }

// Both runs use the same three books in different orders, so each output is checked against its
// own order.
TEST_F(ConcurrentRunsTest, TwoRunsStartedTogetherBothEndInAValidBook) {
    QTemporaryDir outA;
    QTemporaryDir outB;
    const QStringList booksA{Book("idpf_trees.epub"), Book("idpf_wasteland.epub"),
                             Book("idpf_childrens-media-query.epub")};
    const QStringList booksB{Book("idpf_childrens-media-query.epub"), Book("idpf_trees.epub"),
                             Book("idpf_wasteland.epub")};
    QProcess a;
    QProcess b;
    Start(a, outA.path() + QLatin1Char('/'), booksA);
    Start(b, outB.path() + QLatin1Char('/'), booksB);
    // Both processes run at once while the test waits on A, then on B.
    const DriverRun ra = Finish(a);
    const DriverRun rb = Finish(b);

    EXPECT_EQ(ra.messages, QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(rb.messages, QStringList{QStringLiteral("Done.")});
    ExpectJoinedInOrder(outA.filePath(QStringLiteral("joined.epub")), booksA);
    ExpectJoinedInOrder(outB.filePath(QStringLiteral("joined.epub")), booksB);
    // The turns did not overlap: one run's pauses all ended before the
    // other's began.
    ASSERT_GT(ra.firstPause, 0);
    ASSERT_GT(rb.firstPause, 0);
    // One run's last pause must come at least 1000 (in the driver's units) before the other's
    // first, in either order.
    EXPECT_TRUE(ra.lastPause + 1000 <= rb.firstPause || rb.lastPause + 1000 <= ra.firstPause)
        << "A paused " << ra.firstPause << ".." << ra.lastPause << ", B " << rb.firstPause << ".."
        << rb.lastPause;
    // Both runs together must leave T empty, lock file included.
    EXPECT_EQ(Entries(T()), QStringList());
}

TEST_F(ConcurrentRunsTest, ARunKilledMidJoinDoesNotBlockTheNext) {
    QTemporaryDir outA;
    QTemporaryDir outB;
    QProcess a;
    Start(a, outA.path() + QLatin1Char('/'),
          {Book("idpf_trees.epub"), Book("idpf_wasteland.epub"),
           Book("idpf_childrens-media-query.epub")});
    // Killed in its first pause: the toolkit is in place and the turn held.
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    // Reads A's output in 100 ms steps until the driver prints "pause". It gives up after 120000
    // ms, or sooner if A ends.
    while (!said.contains("pause\n") && clock.elapsed() < 120000 && a.state() == QProcess::Running)
        if (a.waitForReadyRead(100)) said += a.readAllStandardOutput();
    ASSERT_TRUE(said.contains("pause\n")) << said.toStdString();
    ASSERT_TRUE(QFile::exists(converter::JoinTool(T())));
    // At this point A has unpacked the toolkit into T and holds the turn, so B finds real
    // leftovers and a lock file to take over.
    ASSERT_TRUE(LockedByAnother(Lock()));
    // On Unix QProcess::kill sends SIGKILL, so A cleans up nothing. Only the kernel releases its
    // lock.
    a.kill();
    a.waitForFinished();
    EXPECT_TRUE(QFile::exists(Lock())) << "the killed run left no lock behind";

    const QStringList books{Book("idpf_wasteland.epub"), Book("idpf_trees.epub")};
    QProcess b;
    Start(b, outB.path() + QLatin1Char('/'), books);
    const DriverRun rb = Finish(b);
    EXPECT_EQ(rb.messages, QStringList{QStringLiteral("Done.")});
    ExpectJoinedInOrder(outB.filePath(QStringLiteral("joined.epub")), books);
    // The killed run's leftovers were taken over and cleaned up.
    EXPECT_EQ(Entries(T()), QStringList());
}

}  // namespace
