/*
 * Draws one progress line on a terminal and keeps it current. Line turns a MergeProgress into
 * text, Show decides whether to redraw and writes the text after a carriage return, and Clear
 * blanks the line. Show and Clear share last_ and drawn_, which hold the text on screen and
 * whether any is there, so Clear follows the last Show before anything else is printed.
 */
#include "TerminalProgress.h"

#include <algorithm>

namespace {
constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

std::string Bar(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Rounds to the nearest cell: a quarter gives 7.5 + 0.5 = 8 '#' and 22 '.'.
    const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
}

// "1.2 of about 3.4 MB", in kB for books smaller than a megabyte.
std::string Amounts(std::uint64_t done, std::uint64_t total) {
    // Totals under a million bytes are shown in kB: 300,000 of 750,000 reads "300.0 of about 750.0
    // kB".
    const bool small = total < 1'000'000;
    const double unit = small ? 1e3 : 1e6;
    char text[80];
    std::snprintf(text, sizeof text, "%.1f of about %.1f %s", static_cast<double>(done) / unit,
                  static_cast<double>(total) / unit, small ? "kB" : "MB");
    return text;
}
}  // namespace

TerminalProgress::TerminalProgress(std::FILE* terminal, std::uint64_t expectedBytes)
    : terminal_(terminal), expectedBytes_(expectedBytes) {}

std::string TerminalProgress::Line(const epubmerge::MergeProgress& progress,
                                   std::uint64_t expectedBytes) {
    // No bytes written yet means the opening phase; zero books shows an empty bar rather than
    // dividing by zero.
    if (progress.bytesWritten == 0) {
        const double fraction =
            progress.books ? static_cast<double>(progress.booksOpened) / progress.books : 0.0;
        return "Opening books " + Bar(fraction) + " " + std::to_string(progress.booksOpened) + "/" +
               std::to_string(progress.books);
    }
    // The estimate can fall short (rewritten documents grow): the bar stops at full.
    const std::uint64_t expected = std::max(expectedBytes, progress.bytesWritten);
    return "Writing       " + Bar(static_cast<double>(progress.bytesWritten) / expected) + " " +
           Amounts(progress.bytesWritten, expected);
}

void TerminalProgress::Show(const epubmerge::MergeProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    const bool phaseChanged = (progress.bytesWritten > 0) != writing_;
    const bool allOpened = progress.bytesWritten == 0 && progress.booksOpened == progress.books;
    // Within 50 ms of the last draw, a call is dropped unless the phase just changed or the last
    // book has been opened.
    if (drawn_ && !phaseChanged && !allOpened && now - lastDrawn_ < kRedrawInterval) return;
    writing_ = progress.bytesWritten > 0;
    const std::string line = Line(progress, expectedBytes_);
    // Identical text is not written again.
    if (drawn_ && line == last_) return;
    // Pad over whatever was longer on the line before.
    std::string padded = line;
    if (last_.size() > padded.size()) padded.append(last_.size() - padded.size(), ' ');
    std::fprintf(terminal_, "\r%s", padded.c_str());
    std::fflush(terminal_);
    last_ = line;
    drawn_ = true;
    lastDrawn_ = now;
}

void TerminalProgress::Clear() {
    if (!drawn_) return;
    std::fprintf(terminal_, "\r%s\r", std::string(last_.size(), ' ').c_str());
    std::fflush(terminal_);
    drawn_ = false;
    last_.clear();
}
