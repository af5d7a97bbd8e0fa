/*
 * Runs the foliobind-join program as a child process and checks its exit statuses, both output
 * streams and the files it leaves in a scratch folder. RunOnPipes sends stdout and stderr to files
 * as a script would. RunOnTerminal gives the child a pseudo-terminal and collects everything in
 * one stream, where the progress bar may appear. Table rows name the scratch books by placeholders
 * that ScratchBooks::Expand turns into paths. Further tests cover the bar's text, agreement
 * between the EpubMerge parser and this program's parser, --version, --split, and a corpus join
 * that must pass epubcheck.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EpubBuilder.h"
#include "CommandOptions.h"
#include "EpubMerger.h"
#include "JoinCommand.h"
#include "MergeTestSupport.h"
#include "TerminalProgress.h"
#include "TestPaths.h"

namespace {

// The result of one run. status stays -1 when the run never produced an exit status.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    // Returns the last line getline yields. For "a\nb\n" that is "b", because a final newline does
    // not add an empty line.
    std::string LastErrLine() const {
        std::istringstream lines(err);
        std::string line, last;
        while (std::getline(lines, line)) last = line;
        return last;
    }
};

// The pointers point into args, so args must outlive the result. The trailing null ends the list,
// as execv requires.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

int ExitStatus(pid_t pid) {
    int wstatus = 0;
    // waitpid is retried when a signal interrupts it; any other error gives -1.
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR) return -1;
    // A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL gives
    // 137.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs the program with both output streams going to files, as in a script's pipe.
Ran RunOnPipes(std::vector<std::string> args, const std::string& scratch) {
    // argv[0] is the program path fixed at build time.
    args.insert(args.begin(), FOLIOBIND_JOIN_PATH);
    const std::string outFile = scratch + "/.stdout", errFile = scratch + "/.stderr";
    Ran ran;
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input is /dev/null so the program can never wait on the test for input.
        // Statuses 120 and 121 differ from the 0, 1 and 2 the tables expect, so a failed
        // redirection or exec shows up as a mismatch.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(args[0].c_str(), Argv(args).data());
        _exit(121);
    }
    // The files are read only after the child has exited, so all of its output is in them.
    ran.status = ExitStatus(pid);
    ran.out = ReadFile(outFile);
    ran.err = ReadFile(errFile);
    // The capture files sit in the scratch folder, so they are removed before the caller compares
    // its listing of that folder.
    unlink(outFile.c_str());
    unlink(errFile.c_str());
    return ran;
}

// Runs the program with its output on a terminal: everything it writes, in order.
Ran RunOnTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), FOLIOBIND_JOIN_PATH);
    Ran ran;
    int master = -1;
    // forkpty gives the child a pseudo-terminal as its standard streams. Its stdout and stderr
    // therefore arrive interleaved on master and are all kept in err, while out stays empty.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(args[0].c_str(), Argv(args).data());
        _exit(121);
    }
    // When forkpty fails there is no child to wait for, so status stays -1.
    if (pid < 0) return ran;
    char buffer[4096];
    // The loop ends at end of file or on any read error other than EINTR, so everything written
    // before the terminal closed is kept.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EIO: the child closed the terminal
        }
        ran.err.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    ran.status = ExitStatus(pid);
    return ran;
}

// Directory listings come in no fixed order, so both sides of a comparison are sorted.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Placeholders in a row's command line: the scratch folder's books and output.
struct CommandRow {
    // name is both the printed parameter and the test's name, so each must be unique and a valid
    // identifier.
    const char* name;
    std::vector<std::string> args;  // OUT, A, B, BAD, GONE stand for files of the scratch folder
    // The expected exit status, as the rows show: 0 for a join, help or version; 2 for a refused
    // command line; 1 for a book that cannot be joined.
    int status;
    const char* stream;  // "out" or "err": where `says` must appear
    const char* says;    // a piece of that stream ("" when it must be empty)
    bool joined;         // OUT holds a joined book afterwards
};

// Lets GoogleTest print a failing row as its name instead of its raw bytes.
void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }

// Two sample books and a file that is no book, in a scratch folder; rows and
// tests name them OUT, A, B, BAD, GONE.
template <typename Row>
class ScratchBooks : public ::testing::TestWithParam<Row> {
  protected:
    // Each test gets fresh books. B is built as version 2 and A keeps the recipe's default, with
    // distinct titles and uids. bad.epub is plain text, so it is refused as no ZIP archive, and
    // gone.epub is never created.
    void SetUp() override {
        EpubBuilder::BookRecipe a;
        a.title = "First";
        a.uid = "urn:uuid:a";
        EpubBuilder::Sample(a).Write(dir_.File("a.epub"));
        EpubBuilder::BookRecipe b;
        b.version = 2;
        b.title = "Second";
        b.uid = "urn:uuid:b";
        EpubBuilder::Sample(b).Write(dir_.File("b.epub"));
        WriteFile(dir_.File("bad.epub"), "this is no book");
    }
    // Only whole arguments that equal a placeholder, or "--output=" followed by one, are replaced.
    // "--output=OUT" becomes "--output=<scratch>/out.epub", while "--title=A" is left alone.
    std::vector<std::string> Expand(const std::vector<std::string>& args) const {
        std::vector<std::string> out;
        for (const auto& a : args) {
            std::string s = a;
            for (const auto& [key, file] : {std::pair<std::string, std::string>{"OUT", "out.epub"},
                                            {"A", "a.epub"},
                                            {"B", "b.epub"},
                                            {"BAD", "bad.epub"},
                                            {"GONE", "gone.epub"}}) {
                if (s == key) s = dir_.File(file);
                if (s == "--output=" + key) s = "--output=" + dir_.File(file);
            }
            out.push_back(s);
        }
        return out;
    }
    ScratchDir dir_;
};

class Command : public ScratchBooks<CommandRow> {};

TEST_P(Command, ExitStatusMessagesAndOutput) {
    const CommandRow& row = GetParam();
    // The listing taken before the run is what must remain afterwards, apart from a joined output.
    const auto before = Sorted(dir_.Names());
    const Ran ran = RunOnPipes(Expand(row.args), dir_.Path());
    // The failure message carries stderr, so a failing row shows the program's reason.
    EXPECT_EQ(ran.status, row.status) << "stderr:\n" << ran.err;
    const std::string& stream = std::string(row.stream) == "out" ? ran.out : ran.err;
    const std::string& other = std::string(row.stream) == "out" ? ran.err : ran.out;
    // An empty says has a null first character and means the chosen stream must be empty.
    if (*row.says)
        EXPECT_NE(stream.find(row.says), std::string::npos) << row.stream << ":\n" << stream;
    else
        EXPECT_EQ(stream, "");
    // Any output on the stream a row does not name counts as a failure.
    EXPECT_EQ(other, "") << "the other stream";
    // Not a terminal: no progress bar, not even a carriage return.
    EXPECT_EQ(ran.err.find('\r'), std::string::npos);
    auto after = Sorted(dir_.Names());
    // A joined output must hold content.opf. It is then dropped from the listing, so the
    // comparison below covers only leftovers.
    if (row.joined) {
        ASSERT_NE(std::find(after.begin(), after.end(), "out.epub"), after.end());
        after.erase(std::find(after.begin(), after.end(), "out.epub"));
        EXPECT_TRUE(ZipView(dir_.File("out.epub")).Has("content.opf"));
    }
    // Nothing else is left behind: no output, no hidden temporary file.
    EXPECT_EQ(after, before);
}

// FOLIOBIND_VERSION is joined to the Version row's text at compile time. HelpWinsOverMissingOutput
// shows that -h is honoured even without -o.
INSTANTIATE_TEST_SUITE_P(
    Table, Command,
    ::testing::Values(
        CommandRow{"Good", {"-o", "OUT", "A", "B"}, 0, "err", "", true},
        CommandRow{"LongOutputAfterTheBooks", {"A", "B", "--output=OUT"}, 0, "err", "", true},
        CommandRow{"AllOptions",
                   {"--title", "Both", "--author", "Ann", "--author=Bo", "--cover-from", "2",
                    "--flat-toc", "-o", "OUT", "A", "B"},
                   0,
                   "err",
                   "",
                   true},
        CommandRow{"MissingOutput",
                   {"A", "B"},
                   2,
                   "err",
                   "foliobind-join: no output file: name it with -o OUT.epub\n"
                   "Try 'foliobind-join --help' for more information.\n",
                   false},
        CommandRow{"UnknownOption",
                   {"--bogus", "-o", "OUT", "A", "B"},
                   2,
                   "err",
                   "foliobind-join: unknown option \"--bogus\"\n",
                   false},
        CommandRow{"UnknownShortOption",
                   {"-x", "-o", "OUT", "A"},
                   2,
                   "err",
                   "foliobind-join: unknown option \"-x\"\n",
                   false},
        CommandRow{"OptionWithoutValue",
                   {"A", "B", "-o"},
                   2,
                   "err",
                   "foliobind-join: option \"-o\" needs a value\n",
                   false},
        CommandRow{"CoverFromNotANumber",
                   {"--cover-from", "two", "-o", "OUT", "A", "B"},
                   2,
                   "err",
                   "--cover-from needs a book number, not \"two\"",
                   false},
        CommandRow{"CoverFromNoBookOfTheList",
                   {"--cover-from", "3", "-o", "OUT", "A", "B"},
                   2,
                   "err",
                   "--cover-from names no book of the list",
                   false},
        CommandRow{"NoBooks", {"-o", "OUT"}, 2, "err", "foliobind-join: no books to join\n", false},
        CommandRow{"RefusedBook",
                   {"-o", "OUT", "A", "BAD"},
                   1,
                   "err",
                   "cannot be joined: not an EPUB book: the file is not a ZIP archive",
                   false},
        CommandRow{"MissingBook",
                   {"-o", "OUT", "GONE", "A"},
                   1,
                   "err",
                   "gone.epub\" cannot be joined",
                   false},
        CommandRow{"Help",
                   {"--help"},
                   0,
                   "out",
                   "Usage: foliobind-join -o OUT.epub [options] BOOK...",
                   false},
        CommandRow{"HelpWinsOverMissingOutput", {"A", "-h"}, 0, "out", "--cover-from=N", false},
        CommandRow{
            "Version", {"--version"}, 0, "out", "foliobind-join " FOLIOBIND_VERSION "\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Reuses the scratch books of Command for tests that each have a single fixed command line.
class CommandLater : public Command {};

TEST_F(CommandLater, RefusalNamesEachBookAndEndsWithASentence) {
    // BAD comes first and GONE last, so two books are refused. The last stderr line names the
    // first refused book and counts the other one.
    const Ran ran = RunOnPipes(Expand({"-o", "OUT", "BAD", "A", "GONE"}), dir_.Path());
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("error: "), std::string::npos);
    EXPECT_EQ(ran.LastErrLine(), "The book \"" + dir_.File("bad.epub") +
                                     "\" cannot be joined: not an EPUB book: the file is not a ZIP "
                                     "archive (Not a zip archive). 1 more book cannot be joined "
                                     "either; nothing was written.");
}

TEST_F(CommandLater, RefusalLeavesAnEarlierOutputAsItWas) {
    // An existing output must survive byte for byte when a book is refused.
    WriteFile(dir_.File("out.epub"), "an earlier book");
    const Ran ran = RunOnPipes(Expand({"-o", "OUT", "A", "BAD"}), dir_.Path());
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ReadFile(dir_.File("out.epub")), "an earlier book");
}

TEST_F(CommandLater, OptionsReachTheJoinedBook) {
    const Ran ran = RunOnPipes(Expand({"--title=Both Together", "--author", "Ann", "--author", "Bo",
                                       "-o", "OUT", "A", "B"}),
                               dir_.Path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string opf = ZipView(dir_.File("out.epub")).Read("content.opf");
    EXPECT_NE(opf.find(">Both Together</dc:title>"), std::string::npos) << opf;
    // Two --author options give two creators in command-line order. The sample books' own creator,
    // searched as "Ann Author", must not be carried over.
    const auto ann = opf.find(">Ann</dc:creator>"), bo = opf.find(">Bo</dc:creator>");
    EXPECT_NE(ann, std::string::npos) << opf;
    EXPECT_NE(bo, std::string::npos) << opf;
    EXPECT_LT(ann, bo);
    EXPECT_EQ(opf.find(">Ann Author</dc:creator>"), std::string::npos) << "the books' creators";
}

// On a terminal the bar shows books opened, then bytes written, and is wiped
// before the program ends, so the shell's prompt starts on a clean line.
TEST_F(CommandLater, TerminalProgressOnlyOnATerminal) {
    const Ran ran = RunOnTerminal(Expand({"-o", "OUT", "A", "B"}));
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Each redraw starts with a carriage return, so each phase of the bar is found by its label
    // after one.
    const auto opening = ran.err.find("\rOpening books [");
    const auto writing = ran.err.find("\rWriting       [");
    ASSERT_NE(opening, std::string::npos) << ran.err;
    ASSERT_NE(writing, std::string::npos) << ran.err;
    EXPECT_LT(opening, writing);
    // " 2/2" shows that the opening phase reached both books.
    EXPECT_NE(ran.err.find(" 2/2"), std::string::npos) << ran.err;
    const auto lastReturn = ran.err.find_last_of('\r');
    // lastReturn is the final carriage return. The text after the return before it is the last
    // thing drawn, and it must be only spaces and returns; "\r      \r" leaves a blank line.
    const std::string tail = ran.err.substr(ran.err.rfind('\r', lastReturn - 1) + 1);
    EXPECT_EQ(tail.find_first_not_of(" \r"), std::string::npos) << "the bar is not wiped";
    EXPECT_TRUE(ZipView(dir_.File("out.epub")).Has("content.opf"));
}

// What the bar is drawn from: the engine reports on the joining thread, books
// opened first and bytes after, never going back.
TEST_F(CommandLater, EngineReportsBooksThenBytesInOrder) {
    epubmerge::MergeOptions options;
    options.output = dir_.File("out.epub");
    // A is listed twice, so three books are reported although only two files exist.
    options.inputs = {dir_.File("a.epub"), dir_.File("b.epub"), dir_.File("a.epub")};
    std::vector<epubmerge::MergeProgress> seen;
    bool otherThread = false;
    const auto joiningThread = std::this_thread::get_id();
    // The callback records every call and notes any call made from a thread other than the one
    // running the join.
    options.progress = [&](const epubmerge::MergeProgress& p) {
        otherThread = otherThread || std::this_thread::get_id() != joiningThread;
        seen.push_back(p);
    };
    epubmerge::EpubMerger(options).Run();
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].books, 3u);
        if (i == 0) continue;
        // Counts may stay level between calls but never fall.
        EXPECT_GE(seen[i].booksOpened, seen[i - 1].booksOpened) << "call " << i;
        EXPECT_GE(seen[i].bytesWritten, seen[i - 1].bytesWritten) << "call " << i;
    }
    const auto firstBytes =
        std::find_if(seen.begin(), seen.end(), [](const auto& p) { return p.bytesWritten > 0; });
    ASSERT_NE(firstBytes, seen.end());
    EXPECT_EQ(firstBytes->booksOpened, 3u) << "bytes before every book was opened";
    const auto size = ReadFile(dir_.File("out.epub")).size();
    // The last report must be above half the written file's size and not past it: for a 100 kB
    // output, more than 50 kB and at most 100 kB.
    EXPECT_GT(seen.back().bytesWritten, size / 2);
    EXPECT_LE(seen.back().bytesWritten, size);
}

struct BarRow {
    const char* name;
    epubmerge::MergeProgress progress;
    // expected is the estimated total in bytes; rows still opening books pass 0.
    std::uint64_t expected;
    const char* line;
};

void PrintTo(const BarRow& row, std::ostream* os) { *os << row.name; }

class BarLine : public ::testing::TestWithParam<BarRow> {};

// Line must render exactly the row's text for its progress and estimate.
TEST_P(BarLine, Reads) {
    EXPECT_EQ(TerminalProgress::Line(GetParam().progress, GetParam().expected), GetParam().line);
}

// The bar is 30 cells. 2 of 4 books fill 15, and 30 kB of 120 kB, which is 7.5 cells, shows as 8.
// Sizes use decimal units, so 5,000,000 bytes read as 5.0 MB.
INSTANTIATE_TEST_SUITE_P(
    Table, BarLine,
    ::testing::Values(
        BarRow{"NoBookYet", {0, 4, 0}, 0, "Opening books [..............................] 0/4"},
        BarRow{"HalfTheBooks", {2, 4, 0}, 0, "Opening books [###############...............] 2/4"},
        BarRow{"HalfTheBytes",
               {4, 4, 5'000'000},
               10'000'000,
               "Writing       [###############...............] 5.0 of about 10.0 MB"},
        BarRow{"SmallBooksInKilobytes",
               {2, 2, 30'000},
               120'000,
               "Writing       [########......................] 30.0 of about 120.0 kB"},
        // Rewritten documents can make the book outgrow its inputs: full, never past it.
        BarRow{"PastTheEstimate",
               {4, 4, 12'000'000},
               10'000'000,
               "Writing       [##############################] 12.0 of about 12.0 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

// The EpubMerge command and foliobind-join read a command line through one
// parser: each row is fed to both, which must read it alike (the same options,
// or the same refusal) and end with the same exit status.
struct AgreementRow {
    const char* name;
    std::vector<std::string> args;  // OUT, A, B stand for files of the scratch folder
    int status;                     // of both commands
    const char* refusal = nullptr;  // a piece of the parser's reason; nullptr when it reads the line
    // What both read, when they do (OUT, A, B as in args).
    std::string output = {};
    std::vector<std::string> inputs = {};
    std::optional<std::string> title = {};
    std::vector<std::string> authors = {};
    std::optional<int> coverFrom = {};
    bool flatToc = false;
    bool help = false;
};

void PrintTo(const AgreementRow& row, std::ostream* os) { *os << row.name; }

class BothCommands : public ScratchBooks<AgreementRow> {
  protected:
    // Expands a single placeholder, for the expected output and books.
    std::string Place(const std::string& s) const {
        const auto expanded = Expand({s});
        return expanded.front();
    }
};

TEST_P(BothCommands, ReadTheLineAlike) {
    const AgreementRow& row = GetParam();
    const std::vector<std::string> args = Expand(row.args);
    // An empty optional marks a refusal, which keeps a refused parse apart from one that read
    // default options.
    std::optional<epubmerge::CommandLine> merge, join;
    std::string mergeRefusal, joinRefusal;
    // Both parsers get the same expanded arguments, and a UsageError becomes that command's
    // refusal text.
    try {
        merge = epubmerge::ParseCommandLine(args);
    } catch (const epubmerge::UsageError& e) {
        mergeRefusal = e.what();
    }
    try {
        join = ParseJoinCommand(args);
    } catch (const epubmerge::UsageError& e) {
        joinRefusal = e.what();
    }
    if (row.refusal) {
        EXPECT_FALSE(merge) << "EpubMerge read it";
        EXPECT_FALSE(join) << "foliobind-join read it";
        EXPECT_NE(mergeRefusal.find(row.refusal), std::string::npos) << mergeRefusal;
        // The two refusal texts must be identical, not merely both contain the row's piece.
        EXPECT_EQ(joinRefusal, mergeRefusal);
    } else {
        ASSERT_TRUE(merge) << "EpubMerge refused: " << mergeRefusal;
        ASSERT_TRUE(join) << "foliobind-join refused: " << joinRefusal;
        std::vector<std::string> inputs;
        for (const auto& i : row.inputs) inputs.push_back(Place(i));
        // Both parsed lines are checked against the same expected values.
        for (const auto* line : {&*merge, &*join}) {
            const epubmerge::MergeOptions& o = line->options;
            EXPECT_EQ(o.output, row.output.empty() ? "" : Place(row.output));
            EXPECT_EQ(o.inputs, inputs);
            EXPECT_EQ(o.title, row.title);
            EXPECT_EQ(o.authors, row.authors);
            EXPECT_EQ(o.coverFrom, row.coverFrom);
            EXPECT_EQ(o.flatToc, row.flatToc);
            EXPECT_EQ(line->help, row.help);
            // own must be empty for every row, since no row uses an option that only one command
            // has.
            EXPECT_TRUE(line->own.empty());
        }
    }
    // The commands themselves: EpubMerge as the module runs it, foliobind-join as a program.
    const JoinRun mergeRun = RunJoin(args);
    EXPECT_EQ(mergeRun.status, row.status) << "EpubMerge: " << mergeRun.LastErrLine();
    unlink(dir_.File("out.epub").c_str());
    // The program runs on pipes with the same arguments and must end with the row's status too.
    const Ran joinRun = RunOnPipes(args, dir_.Path());
    EXPECT_EQ(joinRun.status, row.status) << "foliobind-join: " << joinRun.err;
}

// Two rows parse but still fail. After --, "--title=T" is taken as a book, which the join refuses
// with status 1. A cover book past the list is refused by the join with status 2. Options must be
// spelt in full, short options stand alone, and a flag takes no value.
INSTANTIATE_TEST_SUITE_P(
    Table, BothCommands,
    ::testing::Values(
        AgreementRow{.name = "FullNamesAfterEquals",
                     .args = {"--output=OUT", "--title=T", "--author=Ann", "--author=Bo",
                              "--cover-from=2", "--flat-toc", "A", "B"},
                     .status = 0,
                     .output = "OUT",
                     .inputs = {"A", "B"},
                     .title = "T",
                     .authors = {"Ann", "Bo"},
                     .coverFrom = 2,
                     .flatToc = true},
        AgreementRow{.name = "ValuesAsNextArguments",
                     .args = {"--output", "OUT", "--title", "T", "--author", "Ann", "--cover-from",
                              "0", "A", "B"},
                     .status = 0,
                     .output = "OUT",
                     .inputs = {"A", "B"},
                     .title = "T",
                     .authors = {"Ann"},
                     .coverFrom = 0},
        AgreementRow{.name = "ShortOutputAndBooksAnywhere",
                     .args = {"A", "-o", "OUT", "B"},
                     .status = 0,
                     .output = "OUT",
                     .inputs = {"A", "B"}},
        AgreementRow{.name = "EmptyTitleIsATitle",
                     .args = {"--title=", "-o", "OUT", "A"},
                     .status = 0,
                     .output = "OUT",
                     .inputs = {"A"},
                     .title = ""},
        AgreementRow{.name = "EverythingAfterDoubleDashIsABook",
                     .args = {"-o", "OUT", "A", "--", "--title=T"},
                     .status = 1,
                     .output = "OUT",
                     .inputs = {"A", "--title=T"}},
        AgreementRow{.name = "HelpNeedsNoBooks", .args = {"--help"}, .status = 0, .help = true},
        AgreementRow{.name = "ShortHelpAmongBooks",
                     .args = {"A", "-h"},
                     .status = 0,
                     .inputs = {"A"},
                     .help = true},
        AgreementRow{.name = "CoverPastTheBooksIsTheJoinsToRefuse",
                     .args = {"--cover-from=3", "-o", "OUT", "A", "B"},
                     .status = 2,
                     .output = "OUT",
                     .inputs = {"A", "B"},
                     .coverFrom = 3},
        AgreementRow{.name = "AbbreviatedOutput",
                     .args = {"--out=x.epub", "A"},
                     .status = 2,
                     .refusal = "unknown option \"--out=x.epub\""},
        AgreementRow{.name = "AbbreviatedTitle",
                     .args = {"--tit=T", "-o", "OUT", "A"},
                     .status = 2,
                     .refusal = "unknown option \"--tit=T\""},
        AgreementRow{.name = "AbbreviatedFlag",
                     .args = {"--flat", "-o", "OUT", "A"},
                     .status = 2,
                     .refusal = "unknown option \"--flat\""},
        AgreementRow{.name = "AbbreviatedHelp",
                     .args = {"--he"},
                     .status = 2,
                     .refusal = "unknown option \"--he\""},
        AgreementRow{.name = "ValueForAFlag",
                     .args = {"--flat-toc=yes", "-o", "OUT", "A"},
                     .status = 2,
                     .refusal = "unknown option \"--flat-toc=yes\""},
        AgreementRow{.name = "ShortOptionsInACluster",
                     .args = {"-ho", "OUT", "A"},
                     .status = 2,
                     .refusal = "unknown option \"-ho\""},
        AgreementRow{.name = "ShortValueAttached",
                     .args = {"-oout.epub", "A"},
                     .status = 2,
                     .refusal = "unknown option \"-oout.epub\""},
        AgreementRow{.name = "UnknownShortOption",
                     .args = {"-x", "-o", "OUT", "A"},
                     .status = 2,
                     .refusal = "unknown option \"-x\""},
        AgreementRow{.name = "LongOptionWithoutValue",
                     .args = {"-o", "OUT", "A", "--title"},
                     .status = 2,
                     .refusal = "--title needs a value"},
        AgreementRow{.name = "ShortOptionWithoutValue",
                     .args = {"A", "-o"},
                     .status = 2,
                     .refusal = "option \"-o\" needs a value"},
        AgreementRow{.name = "CoverFromSigned",
                     .args = {"--cover-from=+1", "-o", "OUT", "A"},
                     .status = 2,
                     .refusal = "--cover-from needs a book number, not \"+1\""},
        AgreementRow{.name = "NoOutput",
                     .args = {"A", "B"},
                     .status = 2,
                     .refusal = "no output file"},
        AgreementRow{.name = "EmptyOutput",
                     .args = {"--output=", "A"},
                     .status = 2,
                     .refusal = "no output file"},
        AgreementRow{.name = "NoBooks",
                     .args = {"-o", "OUT"},
                     .status = 2,
                     .refusal = "no books to join"}),
    [](const auto& info) { return std::string(info.param.name); });

// foliobind-join's own option goes through the same parser and its rule.
TEST(FoliobindJoinOwnOptions, VersionIsSpeltInFullAndNeedsNoBooks) {
    // Only the full --version and -V are read; a prefix or an attached value is refused.
    const epubmerge::CommandLine line = ParseJoinCommand({"--version"});
    EXPECT_TRUE(line.Has("version"));
    EXPECT_TRUE(ParseJoinCommand({"-V"}).Has("version"));
    EXPECT_THROW(ParseJoinCommand({"--vers"}), epubmerge::UsageError);
    EXPECT_THROW(ParseJoinCommand({"--version=2"}), epubmerge::UsageError);
    // EpubMerge has no version of its own to show.
    EXPECT_THROW(epubmerge::ParseCommandLine({"--version", "-o", "x.epub", "a.epub"}),
                 epubmerge::UsageError);
    EXPECT_THROW(epubmerge::ParseCommandLine({"-V"}), epubmerge::UsageError);
}

// A joined book of real books passes the same epubcheck test as the engine's joins.
TEST(FoliobindJoinValidity, CorpusBooksJoinIntoAValidBook) {
    ScratchDir dir;
    const std::string out = dir.File("joined.epub");
    // Uses two books from the corpus, which must exist under test_paths::Corpus.
    const Ran ran =
        RunOnPipes({"-o", out, "--title", "Two Books", "--cover-from", "2",
                    test_paths::CorpusBook("fixture_epubjs_alice_epub3.epub").toStdString(),
                    test_paths::CorpusBook("idpf_childrens-literature.epub").toStdString()},
                   dir.Path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const EpubcheckReport report = RunEpubcheck(out);
    // A negative error count means there is no report. Otherwise every kind of finding must be
    // zero.
    ASSERT_GE(report.errors, 0) << "epubcheck did not run:\n" << report.output;
    EXPECT_EQ(report.fatals, 0) << report.output;
    EXPECT_EQ(report.errors, 0) << report.output;
    EXPECT_EQ(report.warnings, 0) << report.output;
}

}  // namespace

namespace {

// --split: the books of a joined book given back, with a join's exit statuses.
TEST_F(CommandLater, SplitGivesTheBooksBackWithAJoinsExitStatuses) {
    // A book is joined into out.epub first so there is something to split.
    ASSERT_EQ(RunOnPipes(Expand({"-o", "OUT", "A", "B"}), dir_.Path()).status, 0);
    const std::string books = dir_.File("books");
    // -d names the folder the books are written into.
    Ran ran = RunOnPipes(Expand({"--split", "OUT", "-d", books}), dir_.Path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    // A split book must hold the same entry names as its input, and B's chapter must come back
    // unchanged.
    EXPECT_EQ(ZipView(books + "/a.epub").Names(), ZipView(dir_.File("a.epub")).Names());
    EXPECT_EQ(ZipView(books + "/b.epub").Read("OEBPS/text/c1.xhtml"),
              ZipView(dir_.File("b.epub")).Read("OEBPS/text/c1.xhtml"));

    // --split=PATH and --directory are the long spellings. The first split's books are already in
    // the folder, so without --force the split is refused with status 1.
    ran = RunOnPipes({"--split=" + dir_.File("out.epub"), "--directory", books}, dir_.Path());
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.LastErrLine().find("add --force to replace it"), std::string::npos) << ran.err;
    ran = RunOnPipes(Expand({"--split", "OUT", "-d", books, "--force"}), dir_.Path());
    EXPECT_EQ(ran.status, 0) << ran.err;

    // A book this program did not join is refused, and no folder is created for it.
    ran = RunOnPipes(Expand({"--split", "A", "-d", dir_.File("none")}), dir_.Path());
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.LastErrLine().find("cannot be split: not a book Foliobind joined"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.LastErrLine().find("EPUB editor"), std::string::npos) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none")));

    // A split with no folder, or with a book after it, is a command-line refusal with status 2.
    ran = RunOnPipes(Expand({"--split", "OUT"}), dir_.Path());
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("no folder for the books"), std::string::npos) << ran.err;
    ran = RunOnPipes(Expand({"--split", "OUT", "-d", books, "A"}), dir_.Path());
    EXPECT_EQ(ran.status, 2);

    ran = RunOnPipes({"--help"}, dir_.Path());
    EXPECT_NE(ran.out.find("--split OMNIBUS.epub -d FOLDER [--force]"), std::string::npos);
}

TEST_F(CommandLater, SplitShowsProgressOnATerminal) {
    ASSERT_EQ(RunOnPipes(Expand({"-o", "OUT", "A", "B"}), dir_.Path()).status, 0);
    // On a terminal, a split draws the same Writing bar as a join.
    const Ran ran = RunOnTerminal(Expand({"--split", "OUT", "-d", dir_.File("books")}));
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("\rWriting       ["), std::string::npos) << ran.err;
    EXPECT_TRUE(std::filesystem::exists(dir_.File("books/b.epub")));
}

}  // namespace
