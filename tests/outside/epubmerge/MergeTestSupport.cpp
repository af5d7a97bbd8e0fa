/*
 * Shared helpers for the join tests. ScratchDir creates a private temporary folder and deletes it
 * with its contents on destruction. RunJoin calls epubmerge::RunCommand in the same process with
 * captured streams. ZipView opens an output archive read-only through libzip; its Read, Raw and
 * Xml methods all read entries through ReadAll. RunEpubcheck runs the epubcheck jar and turns its
 * summary line into counts.
 */
#include "MergeTestSupport.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "EpubMerger.h"

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "epubmerge-test-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable buffer;
    // on success it holds the path of the folder just created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    // Directory iteration order is unspecified, so the names are sorted to let tests compare whole
    // lists.
    std::sort(out.begin(), out.end());
    return out;
}

int JoinRun::WarningCount() const {
    int n = 0;
    for (const auto& l : errLines)
        if (l.rfind("warning: ", 0) == 0) ++n;
    return n;
}

JoinRun RunJoin(const std::vector<std::string>& args) {
    // The strings stay in storage for the whole call, so the char pointers in argv remain valid.
    // argc counts the "EpubMerge" name but not the trailing nullptr, matching main's convention.
    std::vector<std::string> storage{"EpubMerge"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    JoinRun run;
    run.status = epubmerge::RunCommand(static_cast<int>(storage.size()), argv.data(), out, err);
    run.out = out.str();
    std::istringstream lines(err.str());
    std::string line;
    while (std::getline(lines, line)) run.errLines.push_back(line);
    return run;
}

ZipView::ZipView(const std::string& path) : path_(path) {
    int error = 0;
    archive_.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
    // libzip's error code is discarded; any failed open becomes an exception naming the path.
    if (!archive_) throw std::runtime_error("cannot open " + path);
}

std::vector<std::string> ZipView::Names() const {
    std::vector<std::string> out;
    const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i)
        out.push_back(zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0));
    return out;
}

bool ZipView::Has(const std::string& name) const {
    return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0;
}

static std::string ReadAll(const epubmerge::ZipFile& f) {
    std::string out;
    char buf[8192];
    zip_int64_t n;
    // Reads in 8 KiB chunks until zip_fread returns zero at end of entry or a negative value.
    while ((n = zip_fread(f.get(), buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

std::string ZipView::Read(const std::string& name) const {
    const epubmerge::ZipFile f(zip_fopen(archive_.get(), name.c_str(), 0));
    if (!f) throw std::runtime_error("no entry " + name + " in " + path_);
    return ReadAll(f);
}

RawEntry ZipView::Raw(const std::string& name) const {
    zip_stat_t st;
    if (zip_stat(archive_.get(), name.c_str(), 0, &st) != 0)
        throw std::runtime_error("no entry " + name + " in " + path_);
    // zip_stat is called first to get the entry's compression method. ZIP_FL_COMPRESSED then
    // returns the bytes exactly as stored, without inflating them.
    const epubmerge::ZipFile f(zip_fopen(archive_.get(), name.c_str(), ZIP_FL_COMPRESSED));
    if (!f) throw std::runtime_error("cannot read " + name);
    return {st.comp_method, ReadAll(f)};
}

pugi::xml_document ZipView::Xml(const std::string& name) const {
    pugi::xml_document doc;
    const std::string text = Read(name);
    const auto result = doc.load_buffer(text.data(), text.size());
    // EXPECT_TRUE rather than ASSERT: a malformed entry records a failure but still returns the
    // document, so the caller's remaining checks run.
    EXPECT_TRUE(result) << name << ": " << result.description() << " at " << result.offset;
    return doc;
}

// Every count stays -1 when popen fails or neither summary form appears in the output. Callers use
// this to tell that epubcheck did not run from a clean result.
EpubcheckReport RunEpubcheck(const std::string& path) {
    EpubcheckReport report;
    const std::string command = "java -jar /usr/share/java/epubcheck.jar '" + path + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return report;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) report.output.append(buf, n);
    pclose(p);
    std::smatch m;
    // The optional "s" suffixes match both singular and plural forms. For example, "Messages: 0
    // fatals / 2 errors / 1 warning" gives 0, 2 and 1.
    if (std::regex_search(
            report.output, m,
            std::regex(R"(Messages: (\d+) fatals? / (\d+) errors? / (\d+) warnings?)"))) {
        report.fatals = std::stoi(m[1]);
        report.errors = std::stoi(m[2]);
        report.warnings = std::stoi(m[3]);
    } else if (report.output.find("No errors or warnings detected") != std::string::npos) {
        report.fatals = report.errors = report.warnings = 0;
    }
    return report;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}
