// The engine's helper threads (the block writer's workers, the second opener
// of books, the EPUB 2 upgrader that works ahead): a failure on one of them
// ends the join with a one-line reason and leaves the earlier book in place,
// never ends the process; and the new book's mode follows the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "BlockWriter.h"
#include "Epub2Document.h"
#include "EpubBuilder.h"
#include "InputBook.h"
#include "MergeTestSupport.h"
#include "OpenBooks.h"
#include "UpgradeAhead.h"
#include "ZipReader.h"

using namespace epubmerge;

namespace {

// Whatever a test installs as a hook is taken away again, however the test ends.
struct Hooks {
    ~Hooks() {
        BlockWriter::checkHookForTests = nullptr;
        UpgradeAhead::helperHookForTests = nullptr;
        openHookForTests = nullptr;
    }
};

[[noreturn]] void OutOfMemory() { throw std::bad_alloc(); }

// ---------------------------------------------------------------------------
// A failure on a helper thread, in a whole join.

struct JoinFailure {
    const char* name;
    void (*install)();
    std::string mention;  // what the last line must say
};

void PrintTo(const JoinFailure& row, std::ostream* os) { *os << row.name; }

class HelperFailureTest : public ::testing::TestWithParam<JoinFailure> {
  protected:
    ScratchDir dir;
    Hooks hooks;
};

TEST_P(HelperFailureTest, EndsTheJoinWithOneLineAndKeepsTheEarlierBook) {
    const std::string a = dir.File("a.epub"), b = dir.File("b.epub");
    EpubBuilder::Sample().Write(a);
    EpubBuilder::Sample().Write(b);
    const std::string target = dir.File("joined.epub");
    WriteFile(target, "the earlier book");
    GetParam().install();
    const JoinRun run = RunJoin({"--output=" + target, a, b});
    EXPECT_EQ(run.status, 1) << run.LastErrLine();
    ASSERT_FALSE(run.errLines.empty());
    EXPECT_NE(run.LastErrLine().find(GetParam().mention), std::string::npos) << run.LastErrLine();
    for (const auto& line : run.errLines) EXPECT_LT(line.size(), 400u) << line;
    // Nothing else in the folder: no hidden file, the earlier book as it was.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.epub", "b.epub", "joined.epub"}));
    EXPECT_EQ(ReadFile(target), "the earlier book");
}

INSTANTIATE_TEST_SUITE_P(
    Threads, HelperFailureTest,
    ::testing::Values(
        // A check of a copied entry allocates up to 8 MB on a block writer's worker.
        JoinFailure{"CheckOnABlockWorker",
                    [] { BlockWriter::checkHookForTests = [] { OutOfMemory(); }; },
                    std::strerror(ENOMEM)},
        // Books are opened two at a time; here every opening fails, on either thread.
        JoinFailure{"OpeningABook", [] { openHookForTests = [](std::size_t) { OutOfMemory(); }; },
                    "cannot be opened (out of memory)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// UpgradeAhead, case by case, on an EPUB 2 book of four chapters.

std::string Inflate(const std::string& deflated, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return "<no inflater>";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END && z.avail_out == 0 ? out : "<damaged deflate stream>";
}

enum class Gives { Upgraded, OutOfMemory, Nothing };

struct Ask {
    int chapter;  // 1..4
    Gives gives;
};

struct AheadCase {
    const char* name;
    unsigned cores;
    bool failHelper;  // the second thread fails on the first document it takes
    std::vector<Ask> asks;
    int helperFailures;  // how often the hook must have failed the second thread
};

void PrintTo(const AheadCase& row, std::ostream* os) { *os << row.name; }

std::atomic<int> gHelperCalls{0};

class UpgradeAheadTest : public ::testing::TestWithParam<AheadCase> {
  protected:
    ScratchDir dir;
    Hooks hooks;
};

TEST_P(UpgradeAheadTest, GivesEachDocumentAskedForInTurn) {
    const AheadCase& row = GetParam();
    EpubBuilder::BookRecipe recipe;
    recipe.version = 2;
    EpubBuilder builder = EpubBuilder::Sample(recipe);
    const std::string chapter = builder.Content("OEBPS/text/c1.xhtml");
    for (int n = 3; n <= 4; ++n) {
        std::string c = chapter;
        c.replace(c.find("Chapter 1"), 9, "Chapter " + std::to_string(n));
        builder.Put("OEBPS/text/c" + std::to_string(n) + ".xhtml", c);
    }
    const std::string path = dir.File("epub2.epub");
    builder.Write(path);
    Warnings warnings;
    const InputBook book(path, warnings);
    std::vector<std::uint64_t> indices;
    std::vector<std::string> expected;
    for (int n = 1; n <= 4; ++n) {
        const std::string name = "OEBPS/text/c" + std::to_string(n) + ".xhtml";
        const zip_int64_t i = zip_name_locate(book.Archive().Handle(), name.c_str(), 0);
        ASSERT_GE(i, 0) << name;
        indices.push_back(static_cast<std::uint64_t>(i));
        expected.push_back(UpgradeEpub2Document(builder.Content(name), "Sample Book").text);
    }

    gHelperCalls = 0;
    if (row.failHelper)
        UpgradeAhead::helperHookForTests = [](std::uint64_t) {
            ++gHelperCalls;
            OutOfMemory();
        };
    else
        UpgradeAhead::helperHookForTests = [](std::uint64_t) { ++gHelperCalls; };
    UpgradeAhead ahead(book, indices, "Sample Book", row.cores);
    // The second thread takes the first document before anything is asked for,
    // so that its failure falls on a document known in advance.
    if (row.failHelper)
        while (gHelperCalls == 0) std::this_thread::yield();

    for (const Ask& ask : row.asks) {
        SCOPED_TRACE("chapter " + std::to_string(ask.chapter));
        const auto got = ahead.Take(indices[static_cast<std::size_t>(ask.chapter - 1)]);
        switch (ask.gives) {
            case Gives::Nothing:
                EXPECT_FALSE(got);
                break;
            case Gives::OutOfMemory:
                ASSERT_TRUE(got);
                EXPECT_EQ(got->error, "it cannot be upgraded (out of memory)");
                EXPECT_TRUE(got->deflated.empty());
                break;
            case Gives::Upgraded: {
                ASSERT_TRUE(got);
                EXPECT_EQ(got->error, "");
                const std::string& want = expected[static_cast<std::size_t>(ask.chapter - 1)];
                EXPECT_EQ(got->size, want.size());
                EXPECT_EQ(got->crc, crc32(0, reinterpret_cast<const Bytef*>(want.data()),
                                          static_cast<uInt>(want.size())));
                EXPECT_EQ(Inflate(got->deflated, want.size()), want);
                break;
            }
        }
    }
    if (row.cores < 2) {
        EXPECT_EQ(gHelperCalls, 0) << "a second thread ran on one core";
    }
    if (row.failHelper) {
        EXPECT_EQ(gHelperCalls, row.helperFailures);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeAheadTest,
    ::testing::Values(
        AheadCase{"AllInOrder",
                  2,
                  false,
                  {{1, Gives::Upgraded},
                   {2, Gives::Upgraded},
                   {3, Gives::Upgraded},
                   {4, Gives::Upgraded}},
                  0},
        // Chapter 2 is never taken: it is dropped, and asked for after its
        // turn it is the caller's to upgrade.
        AheadCase{
            "SkippedDocument",
            2,
            false,
            {{1, Gives::Upgraded}, {3, Gives::Upgraded}, {2, Gives::Nothing}, {4, Gives::Upgraded}},
            0},
        AheadCase{"AskedForTwice",
                  2,
                  false,
                  {{1, Gives::Upgraded},
                   {1, Gives::Nothing},
                   {2, Gives::Upgraded},
                   {2, Gives::Nothing},
                   {3, Gives::Upgraded},
                   {4, Gives::Upgraded}},
                  0},
        // The second thread runs out of memory on chapter 1: that chapter
        // says so, the thread ends, and the joining thread does the rest.
        AheadCase{"FailureOnTheSecondThread",
                  2,
                  true,
                  {{1, Gives::OutOfMemory},
                   {2, Gives::Upgraded},
                   {3, Gives::Upgraded},
                   {4, Gives::Upgraded}},
                  1},
        // On one core there is no second thread, so its failure cannot happen.
        AheadCase{"OneCore",
                  1,
                  false,
                  {{1, Gives::Upgraded},
                   {2, Gives::Upgraded},
                   {3, Gives::Upgraded},
                   {4, Gives::Upgraded}},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A new book's permissions follow the umask, read without changing it.

class NewBookModeTest : public ::testing::TestWithParam<mode_t> {
  protected:
    ScratchDir dir;
};

TEST_P(NewBookModeTest, FollowsTheUmask) {
    const std::string a = dir.File("a.epub");
    EpubBuilder::Sample().Write(a);
    const mode_t previous = umask(GetParam());
    const JoinRun run = RunJoin({"--output=" + dir.File("joined.epub"), a, a});
    const mode_t during = umask(previous);
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    EXPECT_EQ(during, GetParam()) << "the join left another umask behind";
    struct stat st;
    ASSERT_EQ(stat(dir.File("joined.epub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Masks, NewBookModeTest,
                         ::testing::Values(mode_t(022), mode_t(027), mode_t(077), mode_t(002)));

}  // namespace
