#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "Handles.h"

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Gives back the names in the folder, hidden ones included.
    std::vector<std::string> Names() const;

  private:
    std::string path_;
};

// What one run of the EpubMerge command gave back.
struct JoinRun {
    int status = -1;
    std::string out;
    std::vector<std::string> errLines;
    std::string LastErrLine() const { return errLines.empty() ? std::string() : errLines.back(); }
    int WarningCount() const;
};

// Runs the EpubMerge command with the arguments (argv[0] is added).
JoinRun RunJoin(const std::vector<std::string>& args);

// One entry of an archive as stored: its method and its compressed bytes.
struct RawEntry {
    int method = -1;
    std::string bytes;
};

// A ZIP archive read back for checks.
class ZipView {
  public:
    explicit ZipView(const std::string& path);
    std::vector<std::string> Names() const;
    bool Has(const std::string& name) const;
    std::string Read(const std::string& name) const;
    RawEntry Raw(const std::string& name) const;
    // Gives back the parsed XML of an entry (fails the test when not well-formed).
    pugi::xml_document Xml(const std::string& name) const;

  private:
    epubmerge::ZipArchive archive_;
    std::string path_;
};

// epubcheck's counts for one book.
struct EpubcheckReport {
    int fatals = -1, errors = -1, warnings = -1;
    std::string output;
};
EpubcheckReport RunEpubcheck(const std::string& path);

// Gives back the file's bytes.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
