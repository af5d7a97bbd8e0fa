// Every real EPUB 2 book of the corpus joined after an EPUB 3 book: epubcheck
// finds no error or fatal error in the joined book that it does not find in
// the book alone. The books' own faults stay theirs; the join adds none.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "MergeTestSupport.h"
#include "TestPaths.h"

namespace {

using Counts = std::map<std::string, int>;  // "ERROR(RSC-005)" -> how many

Counts Severe(const std::string& output) {
    Counts counts;
    static const std::regex kLine(R"(^((ERROR|FATAL)\([A-Z]+-[0-9]+[a-z]?\)))");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, kLine)) ++counts[m[1]];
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
  public:
    // Each book is checked alone and joined; each check starts a Java
    // virtual machine, so two run at a time.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        const auto books = Epub2Books();
        results_ = new std::map<std::string, Checked>;
        for (const auto& b : books) (*results_)[b];
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i; (i = next++) < books.size();) {
                Checked& c = results_->at(books[i]);
                const std::string book = Corpus() + "/" + books[i];
                const std::string out = dir_->file(books[i]);
                c.alone = runEpubcheck(book);
                c.join = runJoin({"--output=" + out, Corpus() + "/idpf_wasteland.epub", book});
                if (c.join.status == 0) c.joined = runEpubcheck(out);
            }
        };
        std::thread helper(work);
        work();
        helper.join();
    }
    static void TearDownTestSuite() {
        delete results_;
        delete dir_;
        results_ = nullptr;
        dir_ = nullptr;
    }

  protected:
    static ScratchDir* dir_;
    static std::map<std::string, Checked>* results_;
};

ScratchDir* Epub2CorpusJoin::dir_ = nullptr;
std::map<std::string, Checked>* Epub2CorpusJoin::results_ = nullptr;

TEST_P(Epub2CorpusJoin, AddsNoEpubcheckErrorToTheBook) {
    const Checked& c = results_->at(GetParam());
    ASSERT_EQ(c.join.status, 0) << c.join.lastErrLine();
    ASSERT_GE(c.alone.errors, 0) << "epubcheck did not run:\n" << c.alone.output;
    ASSERT_GE(c.joined.errors, 0) << "epubcheck did not run:\n" << c.joined.output;
    const Counts alone = Severe(c.alone.output), joined = Severe(c.joined.output);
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
