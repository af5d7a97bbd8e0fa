// The toolkit's two programs, run as the join run runs them: as child
// processes, with the plug-in store in a temporary configuration folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

// Program paths come from macros set when the tests are built. The customize program installs
// (-a), lists (-l) and removes (-r) plug-ins; the debug program runs one with --run-plugin.
const QString kCustomize = QStringLiteral(CUSTOMIZE_EXE);
const QString kDebug = QStringLiteral(DEBUG_EXE);

// Exit statuses of the toolkit's own failures.
constexpr int kUsage = 2;
// A bad archive covers a faulty ZIP, manifest or entry name. A bad module covers a module that is
// in the archive but cannot be used, and also an installed copy whose module file has gone.
constexpr int kBadArchive = 3;
constexpr int kBadModule = 4;
// This status is also given when there is no store at all, not only when the store lacks the name
// asked for.
constexpr int kNotInstalled = 5;

// Each test gets a fresh temporary root holding archives/ and config/. With XDG_CONFIG_HOME
// pointed at config, the store lands in config/foliobind-toolkit/plugins. SetUp does not create
// the store, so tests can check that a program never made it.
class ToolkitPrograms : public ::testing::Test {
  protected:
    void SetUp() override {
        // QTemporaryDir removes its folder when destroyed by default, so no store or record
        // outlives a test.
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("archives")));
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("config")));
    }

    QString Path(const QString& relative) const { return root_.path() + '/' + relative; }
    QString Plugins() const { return Path(QStringLiteral("config/foliobind-toolkit/plugins")); }
    QString ProbeRecordFile() const { return Path(QStringLiteral("probe-record")); }

    // Every run shares one record file, and the probe opens it with "wb", so each run of the
    // plug-in replaces the record of the one before. The status default of 0 makes the probe
    // return success.
    QMap<QString, QString> Env(int status = 0) const {
        return {{QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config"))},
                {QStringLiteral("TOOLKIT_PROBE_RECORD"), ProbeRecordFile()},
                {QStringLiteral("TOOLKIT_PROBE_STATUS"), QString::number(status)}};
    }

    // Writes a plug-in archive with a manifest and one module file.
    QString ProbeArchive(const QString& file, const QString& modulePath,
                         const QString& name = QStringLiteral("Probe"),
                         const QString& version = QStringLiteral("1.0")) {
        // The manifest always names libprobe.so with abi 1, so modulePath only chooses which probe
        // build goes into the archive. Mode 0755 gives the module the execute bits it would have
        // after a normal build.
        const QString path = Path(QStringLiteral("archives/") + file);
        ArchiveBuilder()
            .File("plugin.ini",
                  Manifest(name, version, QStringLiteral("1"), QStringLiteral("libprobe.so")))
            .FileFrom("libprobe.so", modulePath, 0755)
            .Write(path);
        return path;
    }

    RunResult Install(const QString& archive) const {
        return RunProgram(kCustomize, {QStringLiteral("-a"), archive}, Env());
    }

    // The "--" after the name makes the runner hand every later argument to the plug-in, even ones
    // that look like its own options.
    RunResult RunPlugin(const QString& name, const QStringList& args, int status = 0) const {
        return RunProgram(
            kDebug, QStringList{QStringLiteral("--run-plugin"), name, QStringLiteral("--")} + args,
            Env(status));
    }

    // Gives back the installed copies of plug-ins: folders in the store.
    QStringList InstalledFolders() const {
        // QDir::Hidden is needed so that folders whose names start with a dot are counted as well;
        // without it such a leftover would go unseen.
        return QDir(Plugins()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir root_;
};

::testing::AssertionResult Succeeded(const RunResult& result) {
    // An AssertionResult rather than a bool, so a failed run reports its exit code and standard
    // error in the test output.
    if (!result.started) return ::testing::AssertionFailure() << "did not start";
    if (result.exitCode != 0)
        return ::testing::AssertionFailure()
               << "exit " << result.exitCode << ": " << result.err.toStdString();
    return ::testing::AssertionSuccess();
}

#define ASSERT_SUCCEEDED(result) ASSERT_TRUE(Succeeded(result))

// ---------------------------------------------------------------------------
// Arguments reach the plug-in exactly and its status comes back.

struct ArgumentsRow {
    // One run of the installed probe: the arguments passed after "--", the status the probe is
    // told to return, and the exit status the runner must then give.
    const char* label;
    QStringList arguments;
    int pluginStatus;
    int expectedExit;
};

class PassesArguments : public ToolkitPrograms,
                        public ::testing::WithParamInterface<ArgumentsRow> {};

// The record holds the build's flavour first ("a" for PROBE_A), then the plug-in's argv. The
// runner sets argv[0] to the plug-in's name, and the rest must equal the row's arguments exactly.
// Because the probe ends each piece with a NUL, empty arguments and line breaks come through the
// record intact.
TEST_P(PassesArguments, ArgumentsArriveExactlyAndStatusPassesThrough) {
    const ArgumentsRow& row = GetParam();
    ASSERT_SUCCEEDED(Install(ProbeArchive(QStringLiteral("Probe.zip"), QStringLiteral(PROBE_A))));

    const RunResult result = RunPlugin(QStringLiteral("Probe"), row.arguments, row.pluginStatus);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, row.expectedExit) << result.err.toStdString();
    EXPECT_EQ(ProbeRecord(ProbeRecordFile()),
              (QStringList{QStringLiteral("a"), QStringLiteral("Probe")} + row.arguments));
}

// Statuses 3, 77 and 255 come back unchanged, so the runner passes on the plug-in's own value
// rather than one fixed failure code. In the last row the probe gets 256 from atoi, and the runner
// must still fail.
INSTANTIATE_TEST_SUITE_P(
    Toolkit, PassesArguments,
    ::testing::Values(
        // What the join run passes.
        ArgumentsRow{"JoinCommandLine",
                     {QStringLiteral("--output=/books/out dir/joined.epub"),
                      QStringLiteral("/books/a.epub"), QStringLiteral("/books/b c.epub")},
                     0,
                     0},
        ArgumentsRow{"BlanksQuotesAndEmpty",
                     {QStringLiteral("say \"hi\" twice"), QString(), QStringLiteral("  lead"),
                      QStringLiteral("\"\"\""), QStringLiteral("it's")},
                     3,
                     3},
        // Only the first "--" after the name separates; later ones and the
        // plug-in's own options belong to the plug-in.
        ArgumentsRow{"DashesAndHelpBelongToThePlugin",
                     {QStringLiteral("--"), QStringLiteral("--help"), QStringLiteral("-a"),
                      QStringLiteral("--run-plugin")},
                     77,
                     77},
        ArgumentsRow{
            "Utf8AndLineBreak",
            {QStringLiteral("B\u00fccher/\u00e9t\u00e9.epub"), QStringLiteral("two\nlines")},
            255,
            255},
        ArgumentsRow{"NoArguments", {}, 1, 1},
        // An exit status is one byte: 256 must not come out as success.
        ArgumentsRow{"StatusBeyondOneByteIsAFailure", {QStringLiteral("x")}, 256, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Installing again.

TEST_F(ToolkitPrograms, ReinstallReplacesTheModuleAndTheRecord) {
    // The second archive holds a different build (flavour "b") with version 2.0 under the same
    // name. Deleting the archives afterwards shows that the store keeps its own copy instead of
    // pointing back at an archive.
    ASSERT_SUCCEEDED(Install(ProbeArchive(QStringLiteral("v1.zip"), QStringLiteral(PROBE_A))));
    ASSERT_SUCCEEDED(Install(ProbeArchive(QStringLiteral("v2.zip"), QStringLiteral(PROBE_B),
                                          QStringLiteral("Probe"), QStringLiteral("2.0"))));
    // The join run deletes the unpacked toolkit, archives included.
    ASSERT_TRUE(QDir(Path(QStringLiteral("archives"))).removeRecursively());

    // The flavour "b" shows that the second build runs, and -l must print exactly one line for
    // Probe, with the new version.
    ASSERT_SUCCEEDED(RunPlugin(QStringLiteral("Probe"), {QStringLiteral("x")}));
    EXPECT_EQ(ProbeRecord(ProbeRecordFile()).value(0), QStringLiteral("b"));
    const RunResult list = RunProgram(kCustomize, {QStringLiteral("-l")}, Env());
    ASSERT_SUCCEEDED(list);
    EXPECT_TRUE(list.out.startsWith("Probe 2.0 (")) << list.out.toStdString();
    EXPECT_EQ(list.out.count('\n'), 1);
    // The first installation's copy is gone, not left to pile up.
    EXPECT_EQ(InstalledFolders().size(), 1) << InstalledFolders().join(' ').toStdString();
}

// The store's tree of paths is taken before the refused install and compared after it, so a
// refused archive may neither add, drop nor rename anything. Running the plug-in afterwards checks
// that the old module still works.
TEST_F(ToolkitPrograms, RefusedReinstallKeepsTheGoodPlugin) {
    ASSERT_SUCCEEDED(Install(ProbeArchive(QStringLiteral("good.zip"), QStringLiteral(PROBE_A))));
    const QStringList before = ListTree(Plugins());

    const RunResult bad =
        Install(ProbeArchive(QStringLiteral("bad.zip"), QStringLiteral(PROBE_NO_RUN)));
    ASSERT_TRUE(bad.started);
    // PROBE_NO_RUN lacks foliobind_plugin_run. This is found while installing, so the status is
    // the module failure, not the archive failure.
    EXPECT_EQ(bad.exitCode, kBadModule) << bad.err.toStdString();

    EXPECT_EQ(ListTree(Plugins()), before);
    ASSERT_SUCCEEDED(RunPlugin(QStringLiteral("Probe"), {QStringLiteral("still")}));
    EXPECT_EQ(ProbeRecord(ProbeRecordFile()),
              (QStringList{QStringLiteral("a"), QStringLiteral("Probe"), QStringLiteral("still")}));
}

// The store's record for a plug-in is <name>.ini with key=value lines. Its folder and module keys
// locate the installed copy, whose bytes must equal the build that was packed.
TEST_F(ToolkitPrograms, RecordNamesTheInstalledCopyOfTheModule) {
    const QString archive = ProbeArchive(QStringLiteral("Probe.zip"), QStringLiteral(PROBE_A));
    ASSERT_SUCCEEDED(Install(archive));

    QMap<QString, QString> record;
    for (const QByteArray& line : ReadAll(Plugins() + QStringLiteral("/Probe.ini")).split('\n')) {
        // indexOf gives -1 when there is no '=', so eq > 0 skips both lines without one and lines
        // with an empty key.
        const qsizetype eq = line.indexOf('=');
        if (!line.startsWith('#') && eq > 0)
            record.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    EXPECT_EQ(record.value(QStringLiteral("name")), QStringLiteral("Probe"));
    EXPECT_EQ(record.value(QStringLiteral("version")), QStringLiteral("1.0"));
    EXPECT_EQ(record.value(QStringLiteral("abi")), QStringLiteral("1"));
    // source must be the archive path exactly as it was given on the command line.
    EXPECT_EQ(record.value(QStringLiteral("source")), archive);
    const QString module = Plugins() + '/' + record.value(QStringLiteral("folder")) + '/' +
                           record.value(QStringLiteral("module"));
    EXPECT_EQ(ReadAll(module), ReadAll(QStringLiteral(PROBE_A)));
}

TEST_F(ToolkitPrograms, StoreDefaultsToDotConfigInTheHomeFolder) {
    ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("home")));
    const QString archive = ProbeArchive(QStringLiteral("Probe.zip"), QStringLiteral(PROBE_A));
    // Unset, then relative: the XDG rules say a relative value is ignored.
    for (const QString& xdg : {QString(), QStringLiteral("relative/config")}) {
        // Only these two variables are set. Without TOOLKIT_PROBE_STATUS the probe's getenv gets
        // null and it returns 0, so success is expected.
        const QMap<QString, QString> env{{QStringLiteral("XDG_CONFIG_HOME"), xdg},
                                         {QStringLiteral("HOME"), Path(QStringLiteral("home"))}};
        ASSERT_SUCCEEDED(RunProgram(kCustomize, {QStringLiteral("-a"), archive}, env));
        EXPECT_TRUE(QFileInfo::exists(
            Path(QStringLiteral("home/.config/foliobind-toolkit/plugins/Probe.ini"))));
        QMap<QString, QString> runEnv = env;
        runEnv.insert(QStringLiteral("TOOLKIT_PROBE_RECORD"), ProbeRecordFile());
        ASSERT_SUCCEEDED(
            RunProgram(kDebug, {QStringLiteral("--run-plugin"), QStringLiteral("Probe")}, runEnv));
        EXPECT_EQ(ProbeRecord(ProbeRecordFile()).value(1), QStringLiteral("Probe"));
        // QFile::remove fails on a missing file, so this also proves the plug-in wrote its record.
        // Removing it keeps the second pass from passing on the first pass's record.
        ASSERT_TRUE(QFile::remove(ProbeRecordFile()));
    }
    // Neither pass may write into the XDG store under config, because both values were to be
    // ignored in favour of HOME.
    EXPECT_FALSE(QFileInfo::exists(Plugins()));
}

// ---------------------------------------------------------------------------
// Archives that are refused: nothing recorded, nothing written outside.

struct BadArchiveRow {
    const char* label;
    // Writes the archive at the given path; the second argument is the
    // temporary root, for entries that aim outside it.
    std::function<void(const QString& archive, const QString& root)> make;
    // The expected exit status and a piece of standard error that must name the fault.
    int expectedExit;
    const char* expectedMessage;
};

class RefusesArchive : public ToolkitPrograms,
                       public ::testing::WithParamInterface<BadArchiveRow> {};

// make may use ASSERT macros, which only return from the lambda on failure. HasFatalFailure stops
// the test before the install runs on a half-written archive.
TEST_P(RefusesArchive, WithAClearErrorAndNothingRecorded) {
    const BadArchiveRow& row = GetParam();
    const QString archive = Path(QStringLiteral("archives/Bad.zip"));
    row.make(archive, root_.path());
    if (HasFatalFailure()) return;

    const RunResult result = Install(archive);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, row.expectedExit);
    // Every error starts with the program's name and a colon.
    EXPECT_TRUE(result.err.startsWith("calibre-customize.exe: ")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(row.expectedMessage)) << result.err.toStdString();

    // No record, no installed copy, no staging leftovers: at most the lock file.
    const QStringList left = ListTree(Plugins());
    // The lock file may stay behind after a refused install; anything else left in the store is a
    // fault.
    EXPECT_TRUE(left.isEmpty() || left == QStringList{Plugins() + QStringLiteral("/.lock")})
        << left.join(' ').toStdString();
    // The whole temporary root is searched, because the escaping entries aim at the root itself,
    // outside the store.
    for (const QString& path : ListTree(root_.path()))
        EXPECT_FALSE(path.endsWith(QStringLiteral("escaped.txt"))) << path.toStdString();
    // A refused archive must leave the name not installed.
    const RunResult run = RunPlugin(QStringLiteral("Probe"), {});
    EXPECT_EQ(run.exitCode, kNotInstalled);
}

// The manifest every good archive uses: Probe, version 1.0, abi 1, module libprobe.so.
ArchiveBuilder GoodManifest() {
    return ArchiveBuilder().File(
        "plugin.ini", Manifest(QStringLiteral("Probe"), QStringLiteral("1.0"), QStringLiteral("1"),
                               QStringLiteral("libprobe.so")));
}

ArchiveBuilder GoodPlugin() {
    return GoodManifest().FileFrom("libprobe.so", QStringLiteral(PROBE_A), 0755);
}

// Pairs the good manifest with a chosen probe build, so only that build's behaviour can make the
// install fail.
auto WithModule(const char* modulePath) {
    return [modulePath](const QString& archive, const QString&) {
        GoodManifest().FileFrom("libprobe.so", QString::fromUtf8(modulePath)).Write(archive);
    };
}

// Pairs the good PROBE_A build with a chosen manifest, so only the manifest can be at fault.
auto WithManifest(QByteArray manifest) {
    return [manifest](const QString& archive, const QString&) {
        ArchiveBuilder()
            .File("plugin.ini", manifest)
            .FileFrom("libprobe.so", QStringLiteral(PROBE_A))
            .Write(archive);
    };
}

// A good plug-in plus one entry whose name is built from the temporary root.
auto WithExtraEntry(std::function<std::string(const QString& root)> name) {
    // The extra entry's content is "escaped". Its name is made from the root, so an absolute entry
    // would land inside the temporary root, where the search for escaped.txt finds it.
    return [name](const QString& archive, const QString& root) {
        GoodPlugin().File(name(root), "escaped").Write(archive);
    };
}

// NotAZip starts with the two letters every ZIP header starts with, so the check must look past
// them. Missing writes nothing, so the path does not exist.
INSTANTIATE_TEST_SUITE_P(
    Toolkit, RefusesArchive,
    ::testing::Values(
        BadArchiveRow{"NotAZip",
                      [](const QString& archive, const QString&) {
                          QFile file(archive);
                          ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                          file.write("PK this is not a zip archive at all");
                      },
                      kBadArchive, "not a ZIP archive"},
        BadArchiveRow{"Missing", [](const QString&, const QString&) {}, kBadArchive, "cannot read"},
        BadArchiveRow{
            "NoManifest",
            [](const QString& archive, const QString&) {
                ArchiveBuilder().FileFrom("libprobe.so", QStringLiteral(PROBE_A)).Write(archive);
            },
            kBadArchive, "no manifest \"plugin.ini\""},
        BadArchiveRow{"ManifestWithoutAbi",
                      WithManifest("name=Probe\nversion=1.0\nmodule=libprobe.so\n"), kBadArchive,
                      "no value for \"abi\""},
        BadArchiveRow{"WrongAbiInManifest",
                      WithManifest(Manifest(QStringLiteral("Probe"), QStringLiteral("1.0"),
                                            QStringLiteral("2"), QStringLiteral("libprobe.so"))),
                      kBadArchive, "built for abi 2"},
        BadArchiveRow{"ModuleNotInArchive",
                      WithManifest(Manifest(QStringLiteral("Probe"), QStringLiteral("1.0"),
                                            QStringLiteral("1"), QStringLiteral("libother.so"))),
                      kBadArchive, "\"libother.so\" that plugin.ini names is not in the archive"},
        BadArchiveRow{"DotDotEntry",
                      WithExtraEntry([](const QString&) { return std::string("../escaped.txt"); }),
                      kBadArchive, "\"..\" in path"},
        BadArchiveRow{"DotDotInsideEntry", WithExtraEntry([](const QString&) {
                          return std::string("lib/../../../escaped.txt");
                      }),
                      kBadArchive, "\"..\" in path"},
        BadArchiveRow{"AbsoluteEntry", WithExtraEntry([](const QString& root) {
                          return (root + QStringLiteral("/escaped.txt")).toStdString();
                      }),
                      kBadArchive, "absolute path"},
        BadArchiveRow{"SymlinkEntry",
                      [](const QString& archive, const QString& root) {
                          // The link "out" points at the root, and a later entry writes through
                          // it. Unpacking that follows the link would place escaped.txt outside
                          // the store.
                          GoodPlugin()
                              .Symlink("out", root.toStdString())
                              .File("out/escaped.txt", "escaped")
                              .Write(archive);
                      },
                      kBadArchive, "symbolic link"},
        BadArchiveRow{"ModuleNotElf",
                      [](const QString& archive, const QString&) {
                          // A shell script in place of the module: the archive itself is sound, so
                          // the module failure status is expected.
                          GoodManifest().File("libprobe.so", "#!/bin/sh\necho hi\n").Write(archive);
                      },
                      kBadModule, "not an ELF shared object"},
        BadArchiveRow{"ModuleDoesNotLoad", WithModule(PROBE_UNRESOLVED), kBadModule,
                      "does not load"},
        BadArchiveRow{"ModuleMissingExport", WithModule(PROBE_NO_RUN), kBadModule,
                      "does not export foliobind_plugin_run"},
        BadArchiveRow{"ModuleReportsOtherAbi", WithModule(PROBE_ABI2), kBadModule, "reports abi 2"},
        BadArchiveRow{"ModuleReportsOtherName",
                      [](const QString& archive, const QString&) {
                          // The manifest says Other while the module's name function returns
                          // Probe, and the two must agree.
                          ArchiveBuilder()
                              .File("plugin.ini",
                                    Manifest(QStringLiteral("Other"), QStringLiteral("1.0"),
                                             QStringLiteral("1"), QStringLiteral("libprobe.so")))
                              .FileFrom("libprobe.so", QStringLiteral(PROBE_A))
                              .Write(archive);
                      },
                      kBadModule, "reports the name \"Probe\", its manifest says \"Other\""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Command lines that do not run a plug-in.

struct CommandRow {
    const char* label;
    bool customize;
    QStringList arguments;
    int expectedExit;
    // Which of the two programs runs, its whole command line, and the exit status it must give.
    const char* expectedText;  // on standard output when 0, else on standard error
};

class CommandLine : public ToolkitPrograms, public ::testing::WithParamInterface<CommandRow> {};

// Installing loads the module to check it, yet the record file must not exist after the command.
// So neither installing nor any of these command lines may call the plug-in's run function.
TEST_P(CommandLine, ExitsAsExpectedWithAClearMessage) {
    const CommandRow& row = GetParam();
    // A store that holds Probe, so "not installed" is about the name asked for.
    ASSERT_SUCCEEDED(Install(ProbeArchive(QStringLiteral("Probe.zip"), QStringLiteral(PROBE_A))));

    const RunResult result = RunProgram(row.customize ? kCustomize : kDebug, row.arguments, Env());
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, row.expectedExit) << result.err.toStdString();
    // Help text is expected on standard output and every error on standard error.
    const QByteArray& text = row.expectedExit == 0 ? result.out : result.err;
    EXPECT_TRUE(text.contains(row.expectedText)) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ProbeRecordFile())) << "the plug-in ran";
}

// Options are matched only as whole names, one per argument, with a value in the next argument or
// after "=". The debug program refuses anything before --run-plugin instead of passing it on. The
// last row ends in "--" and gets "not installed", so --run-plugin=NAME is accepted.
INSTANTIATE_TEST_SUITE_P(
    Toolkit, CommandLine,
    ::testing::Values(
        CommandRow{"CustomizeHelp", true, {QStringLiteral("--help")}, 0, "--add-plugin ARCHIVE"},
        CommandRow{"DebugHelp", false, {QStringLiteral("--help")}, 0, "--run-plugin NAME"},
        CommandRow{"CustomizeNothingToDo", true, {}, kUsage, "nothing to do"},
        CommandRow{
            "CustomizeAddWithoutArchive", true, {QStringLiteral("-a")}, kUsage, "-a needs a value"},
        CommandRow{"CustomizeUnknownOption",
                   true,
                   {QStringLiteral("--frobnicate")},
                   kUsage,
                   "unknown argument \"--frobnicate\""},
        CommandRow{"DebugWithoutPlugin", false, {}, kUsage, "no --run-plugin NAME given"},
        CommandRow{"DebugRunWithoutName",
                   false,
                   {QStringLiteral("--run-plugin")},
                   kUsage,
                   "--run-plugin needs a name"},
        CommandRow{
            "UnknownPlugin",
            false,
            {QStringLiteral("--run-plugin"), QStringLiteral("EpubMerge"), QStringLiteral("--")},
            kNotInstalled,
            "no plug-in named \"EpubMerge\" is installed"},
        // Names are exact, and a name is never a path into or out of the store.
        CommandRow{"NameDiffersInCase",
                   false,
                   {QStringLiteral("--run-plugin"), QStringLiteral("probe")},
                   kNotInstalled,
                   "no plug-in named \"probe\""},
        CommandRow{"NameIsAPath",
                   false,
                   {QStringLiteral("--run-plugin"), QStringLiteral("../plugins/Probe")},
                   kNotInstalled,
                   "no plug-in named \"../plugins/Probe\""},
        CommandRow{"RemoveUnknown",
                   true,
                   {QStringLiteral("-r"), QStringLiteral("Nope")},
                   kNotInstalled,
                   "no plug-in named \"Nope\""},
        CommandRow{"RemoveUnknownWithEquals",
                   true,
                   {QStringLiteral("--remove-plugin=Nope")},
                   kNotInstalled,
                   "no plug-in named \"Nope\""},
        CommandRow{"CustomizeRemoveWithoutName",
                   true,
                   {QStringLiteral("--remove-plugin")},
                   kUsage,
                   "--remove-plugin needs a value"},
        CommandRow{"CustomizeTwoActions",
                   true,
                   {QStringLiteral("-l"), QStringLiteral("--help")},
                   kUsage,
                   "give one of -a, -l, -r or --help"},
        CommandRow{"CustomizeOperand",
                   true,
                   {QStringLiteral("-l"), QStringLiteral("stray")},
                   kUsage,
                   "unknown argument \"stray\""},
        CommandRow{"CustomizeDoubleDash",
                   true,
                   {QStringLiteral("--"), QStringLiteral("-l")},
                   kUsage,
                   "unknown argument \"--\""},
        CommandRow{"CustomizeUnknownShortOption",
                   true,
                   {QStringLiteral("-x")},
                   kUsage,
                   "unknown argument \"-x\""},
        CommandRow{"DebugUnknownFirst",
                   false,
                   {QStringLiteral("--output=x.epub"), QStringLiteral("--run-plugin"),
                    QStringLiteral("Probe")},
                   kUsage,
                   "unknown argument \"--output=x.epub\""},
        CommandRow{"DebugOperandFirst",
                   false,
                   {QStringLiteral("Probe")},
                   kUsage,
                   "unknown argument \"Probe\""},
        CommandRow{
            "DebugShortWithoutName", false, {QStringLiteral("-r")}, kUsage, "-r needs a name"},
        CommandRow{"DebugEmptyName",
                   false,
                   {QStringLiteral("--run-plugin=")},
                   kUsage,
                   "empty plug-in name"},
        // Only whole option names, one option per argument, values apart or after "=".
        CommandRow{"CustomizeAbbreviatedName",
                   true,
                   {QStringLiteral("--list")},
                   kUsage,
                   "unknown argument \"--list\""},
        CommandRow{"CustomizeAbbreviatedNameWithoutValue",
                   true,
                   {QStringLiteral("--add")},
                   kUsage,
                   "unknown argument \"--add\""},
        CommandRow{
            "CustomizeCluster", true, {QStringLiteral("-lh")}, kUsage, "unknown argument \"-lh\""},
        CommandRow{"CustomizeGluedValue",
                   true,
                   {QStringLiteral("-rNope")},
                   kUsage,
                   "unknown argument \"-rNope\""},
        CommandRow{"DebugAbbreviatedName",
                   false,
                   {QStringLiteral("--run"), QStringLiteral("Probe")},
                   kUsage,
                   "unknown argument \"--run\""},
        CommandRow{"DebugNameWithEquals",
                   false,
                   {QStringLiteral("--run-plugin=Nope"), QStringLiteral("--")},
                   kNotInstalled,
                   "no plug-in named \"Nope\""}),
    [](const auto& info) { return std::string(info.param.label); });

// With no store at all, running must fail as not installed, tell how to install, and leave no
// store folder behind.
TEST_F(ToolkitPrograms, RunnerFailsClearlyWithoutAnyStore) {
    const RunResult result = RunPlugin(QStringLiteral("EpubMerge"), {QStringLiteral("--help")});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, kNotInstalled);
    EXPECT_TRUE(result.err.contains("install it with calibre-customize.exe -a"))
        << result.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Plugins())) << "running must not create the store";
}

// Removing deletes the installed copy's folder as well as the record, so the store ends with no
// folders.
TEST_F(ToolkitPrograms, RemovedPluginNoLongerRuns) {
    ASSERT_SUCCEEDED(Install(ProbeArchive(QStringLiteral("Probe.zip"), QStringLiteral(PROBE_A))));
    ASSERT_SUCCEEDED(
        RunProgram(kCustomize, {QStringLiteral("-r"), QStringLiteral("Probe")}, Env()));
    EXPECT_EQ(RunPlugin(QStringLiteral("Probe"), {}).exitCode, kNotInstalled);
    EXPECT_TRUE(InstalledFolders().isEmpty()) << InstalledFolders().join(' ').toStdString();
}

// Only the module file is deleted from the installed copy, while the record stays. The runner must
// then report a module failure that names the file, and must not run anything.
TEST_F(ToolkitPrograms, DamagedInstallationFailsClearly) {
    ASSERT_SUCCEEDED(Install(ProbeArchive(QStringLiteral("Probe.zip"), QStringLiteral(PROBE_A))));
    const QStringList folders = InstalledFolders();
    ASSERT_EQ(folders.size(), 1);
    ASSERT_TRUE(QFile::remove(Plugins() + '/' + folders[0] + QStringLiteral("/libprobe.so")));

    const RunResult result = RunPlugin(QStringLiteral("Probe"), {});
    EXPECT_EQ(result.exitCode, kBadModule);
    EXPECT_TRUE(result.err.contains("libprobe.so")) << result.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ProbeRecordFile()));
}

}  // namespace
