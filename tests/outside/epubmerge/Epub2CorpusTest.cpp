// Every real EPUB 2 book of the corpus joined after an EPUB 3 book: epubcheck
// finds no error or fatal error in the joined book that it does not find in
// the book alone. The books' own faults stay theirs; the join adds none.
// CTest runs each book as a test of its own, so books are checked two at a
// time on two cores.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "MergeTestSupport.h"
#include "TestPaths.h"

namespace {

using Counts = std::map<std::string, int>;  // "ERROR(RSC-005)" -> how many

// The entry a message is about: "OEBPS/c1.xhtml" in
// "ERROR(RSC-005): /path/book.epub/OEBPS/c1.xhtml(3,4): ...".
std::string EntryOf(const std::string& line) {
    const std::size_t epub = line.find(".epub/");
    if (epub == std::string::npos) return {};
    const std::size_t from = epub + 6;
    return line.substr(from, line.find('(', from) - from);
}

// Errors and fatal errors by code, leaving out those about `skipped` entries.
Counts Severe(const std::string& output, const std::set<std::string>& skipped = {}) {
    Counts counts;
    static const std::regex kLine(R"(^((ERROR|FATAL)\([A-Z]+-[0-9]+[a-z]?\)))");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, kLine) && !skipped.count(EntryOf(line))) ++counts[m[1]];
    }
    return counts;
}

std::string Corpus() { return test_paths::Corpus().toStdString(); }

std::vector<std::string> Epub2Books() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Corpus(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 11 && name.compare(name.size() - 11, 11, "_epub2.epub") == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Checked {
    JoinRun join;
    EpubcheckReport alone, joined;
};

class Epub2CorpusJoin : public ::testing::TestWithParam<std::string> {
  protected:
    ScratchDir dir;

    // The book alone and joined, each checked by epubcheck; the two checks
    // (each a Java virtual machine) run side by side.
    Checked Check(const std::string& name) {
        Checked c;
        const std::string book = Corpus() + "/" + name;
        std::thread alone([&] { c.alone = RunEpubcheck(book); });
        const std::string out = dir.File("joined.epub");
        c.join = RunJoin({"--output=" + out, Corpus() + "/idpf_wasteland.epub", book});
        if (c.join.status == 0) c.joined = RunEpubcheck(out);
        alone.join();
        return c;
    }
};

TEST_P(Epub2CorpusJoin, AddsNoEpubcheckErrorToTheBook) {
    const Checked c = Check(GetParam());
    ASSERT_EQ(c.join.status, 0) << c.join.LastErrLine();
    ASSERT_GE(c.alone.errors, 0) << "epubcheck did not run:\n" << c.alone.output;
    ASSERT_GE(c.joined.errors, 0) << "epubcheck did not run:\n" << c.joined.output;
    // A document epubcheck could not read in the book alone (a fatal error)
    // is read once the join has mended it: what it then finds there is the
    // book's own, never seen before. The mended document has no fatal error.
    std::set<std::string> unread;
    std::istringstream lines(c.alone.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("FATAL(", 0) == 0) unread.insert("book02/" + EntryOf(line));
    EXPECT_EQ(c.joined.fatals, 0) << c.joined.output;
    const Counts alone = Severe(c.alone.output), joined = Severe(c.joined.output, unread);
    for (const auto& [code, count] : joined) {
        const auto own = alone.find(code);
        EXPECT_LE(count, own == alone.end() ? 0 : own->second)
            << code << " in the joined book, not (as often) in the book alone:\n"
            << c.joined.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Epub2CorpusJoin, ::testing::ValuesIn(Epub2Books()),
                         [](const auto& info) {
                             std::string name = info.param.substr(0, info.param.size() - 5);
                             for (auto& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
