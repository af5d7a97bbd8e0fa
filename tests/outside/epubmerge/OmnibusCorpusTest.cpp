// Every book of the corpus comes back out of a joined book as it went in:
// each is joined between two EPUB 3 books (so an EPUB 2 book is upgraded and
// patched), the joined book is split, and the book given back is compared
// with the original entry by entry (libzip). A sample is also checked with
// epubcheck, which must say of the book given back exactly what it says of
// the original; epubcheck takes half a minute a book here, so only a few.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "MergeTestSupport.h"
#include "OmnibusSplit.h"
#include "OmnibusTestSupport.h"
#include "TestPaths.h"

namespace {

std::string Corpus() { return test_paths::Corpus().toStdString(); }

std::vector<std::string> CorpusBooks() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Corpus(), ec))
        if (e.path().extension() == ".epub") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string RowName(const std::string& book) {
    std::string name = book.substr(0, book.size() - 5);
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// Joins the book between two EPUB 3 books and splits the result; gives back
// the path of the book given back (empty on failure, with the test failed).
std::string RoundTrip(const ScratchDir& dir, const std::string& book,
                      epubmerge::RecordedBook& recorded) {
    const std::string before =
        Corpus() + (book == "idpf_wasteland.epub" ? "/idpf_trees.epub" : "/idpf_wasteland.epub");
    const std::string after =
        Corpus() + (book == "idpf_moby-dick.epub" ? "/idpf_trees.epub" : "/idpf_moby-dick.epub");
    const std::string omnibus = dir.File("omnibus.epub");
    const JoinRun join = RunJoin({"--output=" + omnibus, before, Corpus() + "/" + book, after});
    EXPECT_EQ(join.status, 0) << join.LastErrLine();
    if (join.status != 0) return {};
    epubmerge::SplitOptions split;
    split.omnibus = omnibus;
    split.folder = dir.File("split");
    std::ostringstream err;
    EXPECT_EQ(epubmerge::SplitAndReport(split, err), 0) << err.str();
    const auto records = ReadRecords(omnibus);
    EXPECT_EQ(records.books.size(), 3u);
    if (records.books.size() != 3) return {};
    recorded = records.books[1];
    return dir.File("split/" + epubmerge::SplitFileNames(records)[1]);
}

class OmnibusCorpusRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(OmnibusCorpusRoundTrip, GivesTheBookBackAsItWent) {
    ScratchDir dir;
    epubmerge::RecordedBook recorded;
    const std::string back = RoundTrip(dir, GetParam(), recorded);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(recorded.file, GetParam());
    ExpectSameBook(Corpus() + "/" + GetParam(), back, recorded);
}

INSTANTIATE_TEST_SUITE_P(Corpus, OmnibusCorpusRoundTrip, ::testing::ValuesIn(CorpusBooks()),
                         [](const auto& info) { return RowName(info.param); });

// epubcheck's messages about a book, its path taken out so that two copies
// of one book compare equal.
std::multiset<std::string> Messages(const std::string& path) {
    const EpubcheckReport report = RunEpubcheck(path);
    EXPECT_GE(report.errors, 0) << "epubcheck did not run:\n" << report.output;
    std::multiset<std::string> messages;
    std::istringstream lines(report.output);
    const std::regex message(R"(^(FATAL|ERROR|WARNING|INFO|USAGE)\()");
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, message)) continue;
        for (std::size_t at; (at = line.find(path)) != std::string::npos;)
            line.replace(at, path.size(), "BOOK");
        messages.insert(line);
    }
    return messages;
}

class OmnibusCorpusEpubcheck : public ::testing::TestWithParam<std::string> {};

TEST_P(OmnibusCorpusEpubcheck, SaysOfTheBookGivenBackWhatItSaidOfTheOriginal) {
    ScratchDir dir;
    epubmerge::RecordedBook recorded;
    const std::string back = RoundTrip(dir, GetParam(), recorded);
    ASSERT_FALSE(back.empty());
    const std::string original = dir.File("original/" + GetParam());
    std::filesystem::create_directories(dir.File("original"));
    std::filesystem::copy_file(Corpus() + "/" + GetParam(), original);
    EXPECT_EQ(Messages(back), Messages(original));
}

// An EPUB 2 book (upgraded and patched), a book with IDPF-obfuscated fonts,
// and an EPUB 3 book copied as stored.
INSTANTIATE_TEST_SUITE_P(Sample, OmnibusCorpusEpubcheck,
                         ::testing::Values("fixture_dartepub_alices-adventures-under-ground_epub2.epub",
                                           "idpf_wasteland-otf-obf.epub",
                                           "se_ambrose-bierce_the-devils-dictionary.epub"),
                         [](const auto& info) { return RowName(info.param); });

}  // namespace
