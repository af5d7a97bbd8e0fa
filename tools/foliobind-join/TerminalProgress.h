#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "EpubMerger.h"

// One line on a terminal that shows how far a join has come: the books opened,
// then the bytes written against what the books add up to (the joined book holds
// their entries as they are stored, so their sizes foretell its own).
class TerminalProgress {
  public:
    TerminalProgress(std::FILE* terminal, std::uint64_t expectedBytes);

    // Redraws the line; at most every few hundredths of a second, but always when
    // the last book has been opened and when writing begins.
    void Show(const epubmerge::MergeProgress& progress);
    // Erases the line, so what is printed next starts on a clean one.
    void Clear();

    // The text of the line for a state, without the carriage return (for tests).
    static std::string Line(const epubmerge::MergeProgress& progress, std::uint64_t expectedBytes);

  private:
    std::FILE* terminal_;
    std::uint64_t expectedBytes_;
    bool drawn_ = false;
    bool writing_ = false;
    std::string last_;
    std::chrono::steady_clock::time_point lastDrawn_{};
};
