#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "InputBook.h"

struct libdeflate_compressor;

namespace epubmerge {

// One EPUB 2 content document, upgraded (UpgradeEpub2Document) and deflated.
struct UpgradedEntry {
    std::string error;  // why the document could not be read; nothing else is set then
    std::string deflated;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::set<std::string> kept;
    std::string notWellFormed;
    std::string notUpgraded;
    // The way back to the original (DocumentPatch), when asked for; empty
    // when it could not be made.
    std::string patch;
};

// Upgrades an EPUB 2 book's content documents two at a time: a second thread
// works ahead of the joining thread, and the joining thread, while it waits
// for the document whose turn it is, takes the next one itself. Reading,
// rewriting, checking and deflating a document is pure CPU, and it was all
// of a mixed join's time on one core while the other idled.
//
// Only documents small enough that a few of them in memory do not count
// (kMaxAheadDocument) are worked on ahead, and never more than kAhead past
// the one whose turn it is; larger ones are left to the caller.
//
// A failure on the second thread (out of memory) is that document's error,
// as a document that cannot be read is; the thread then ends and the joining
// thread does the rest alone.
class UpgradeAhead {
  public:
    // `indices`: the entries to upgrade, in the order they will be asked for;
    // `cores`: how many the machine has (a second thread only with two);
    // `patches`: also make each document's patch back to the original.
    UpgradeAhead(const InputBook& book, std::vector<std::uint64_t> indices, std::string title,
                 unsigned cores = std::thread::hardware_concurrency(), bool patches = false);
    ~UpgradeAhead();
    UpgradeAhead(const UpgradeAhead&) = delete;
    UpgradeAhead& operator=(const UpgradeAhead&) = delete;

    // Gives back the entry at `index`, upgraded; nothing when it is not one of
    // those this upgrades (the caller upgrades it itself). Entries skipped on
    // the way are dropped.
    std::optional<UpgradedEntry> Take(std::uint64_t index);

    // The largest document worked on ahead.
    static constexpr std::uint64_t kMaxAheadDocument = 2u << 20;
    // How many documents past the current one may be worked on.
    static constexpr std::size_t kAhead = 2;

    // Tests only: called on the second thread with each entry's index before
    // it upgrades it, so that a test can make the thread fail (throw).
    static inline void (*helperHookForTests)(std::uint64_t index) = nullptr;

  private:
    enum class State { Waiting, Working, Done };
    struct Job {
        std::uint64_t index;
        State state = State::Waiting;
        UpgradedEntry result;
    };
    void Run();
    void Serve(libdeflate_compressor*& compressor, std::optional<std::size_t>& job);
    // Claims the next waiting job within reach, if any; call with the lock held.
    std::optional<std::size_t> Claim();
    void Upgrade(std::size_t job, libdeflate_compressor*& compressor);

    const InputBook& book_;
    std::string title_;
    bool patches_ = false;
    std::vector<Job> jobs_;
    std::map<std::uint64_t, std::size_t> jobOf_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;     // the first job not yet claimed
    std::size_t current_ = 0;  // the job whose turn it is
    bool stop_ = false;
    libdeflate_compressor* compressor_ = nullptr;  // the joining thread's
    std::thread helper_;                           // last: started once everything above exists
};

}  // namespace epubmerge
