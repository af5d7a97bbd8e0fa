#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Gives back the names in the folder, hidden ones included.
    std::vector<std::string> names() const;

  private:
    std::string path_;
};

// What one run of the EpubMerge command gave back.
struct JoinRun {
    int status = -1;
    std::string out;
    std::vector<std::string> errLines;
    std::string lastErrLine() const { return errLines.empty() ? std::string() : errLines.back(); }
    int warningCount() const;
};

// Runs the EpubMerge command with the arguments (argv[0] is added).
JoinRun runJoin(const std::vector<std::string>& args);

// One entry of an archive as stored: its method and its compressed bytes.
struct RawEntry {
    int method = -1;
    std::string bytes;
};

// A ZIP archive read back for checks.
class ZipView {
  public:
    explicit ZipView(const std::string& path);
    ~ZipView();
    std::vector<std::string> names() const;
    bool has(const std::string& name) const;
    std::string read(const std::string& name) const;
    RawEntry raw(const std::string& name) const;
    // Gives back the parsed XML of an entry (fails the test when not well-formed).
    pugi::xml_document xml(const std::string& name) const;

  private:
    struct zip* archive_ = nullptr;
    std::string path_;
};

// epubcheck's counts for one book.
struct EpubcheckReport {
    int fatals = -1, errors = -1, warnings = -1;
    std::string output;
};
EpubcheckReport runEpubcheck(const std::string& path);

// Gives back the file's bytes.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
