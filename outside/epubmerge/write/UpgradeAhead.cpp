/*
 * Upgrades a chosen set of EPUB 2 content documents on a helper thread that runs ahead of the
 * caller, who collects each one in order with Take. The constructor makes one Job per usable
 * index, and jobOf_ maps each index to its job. Both threads pick work through Claim while holding
 * mutex_, which only hands out jobs from current_ to current_ + kAhead. Upgrade runs without the
 * lock and writes only its claimed job's result; setting the state to Done under the lock hands
 * that result over. The destructor sets stop_, wakes the helper and joins it before it frees the
 * caller's compressor.
 */
#include "UpgradeAhead.h"

#include <libdeflate.h>

#include <exception>
#include <system_error>

#include "DocumentPatch.h"
#include "Epub2Document.h"
#include "Threads.h"
#include "ZipWriter.h"

namespace epubmerge {

UpgradeAhead::UpgradeAhead(const InputBook& book, std::vector<std::uint64_t> indices,
                           std::string title, unsigned cores, bool patches)
    : book_(book), title_(std::move(title)), patches_(patches) {
    // Indices with no raw entry, over kMaxAheadDocument, or already seen get no job, so Take
    // returns nothing for them; for indices {5, 9, 5}, 5 becomes job 0, 9 job 1, and the second 5
    // is dropped.
    for (const std::uint64_t index : indices) {
        const RawZipEntry* raw = book.RawEntry(index);
        if (!raw || raw->size > kMaxAheadDocument || jobOf_.count(index)) continue;
        jobOf_[index] = jobs_.size();
        jobs_.push_back(Job{index, State::Waiting, {}});
    }
    // With a single job the two threads would have nothing to share.
    if (jobs_.size() > 1 && cores > 1) {
        try {
            helper_ = StartHelperThread([this] { Run(); });
        } catch (const std::system_error&) {
            // No second thread: Take() upgrades each document itself.
        }
    }
}

UpgradeAhead::~UpgradeAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
    if (compressor_) libdeflate_free_compressor(compressor_);
}

std::optional<std::size_t> UpgradeAhead::Claim() {
    // With current_ = 3 and kAhead = 2, only jobs 3, 4 and 5 can be claimed.
    if (next_ >= jobs_.size() || next_ > current_ + kAhead) return std::nullopt;
    jobs_[next_].state = State::Working;
    return next_++;
}

// The helper keeps its own compressor across documents and frees it here; `job` lives out here so
// the catch can still mark the document in hand as Done, and a Take waiting on it does not wait
// forever.
void UpgradeAhead::Run() {
    libdeflate_compressor* compressor = nullptr;
    std::optional<std::size_t> job;  // the one in hand, if any
    try {
        Serve(compressor, job);
    } catch (...) {
        // The document in hand gets the failure as its error; the joining
        // thread, waiting for it, then reports it (and does the rest alone).
        const std::exception_ptr failure = std::current_exception();
        std::lock_guard lock(mutex_);
        if (job) {
            UpgradedEntry& result = jobs_[*job].result;
            result = UpgradedEntry{};
            try {
                result.error = "it cannot be upgraded (" + ReasonOf(failure) + ")";
            } catch (...) {
                result.error = "out of memory";  // short enough to need no allocation
            }
            jobs_[*job].state = State::Done;
        }
    }
    changed_.notify_all();
    if (compressor) libdeflate_free_compressor(compressor);
}

void UpgradeAhead::Serve(libdeflate_compressor*& compressor, std::optional<std::size_t>& job) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate claims inside the wait, under the lock, so no job is ever claimed by both
        // threads.
        changed_.wait(lock, [&] { return stop_ || (job = Claim()); });
        if (stop_) return;
        lock.unlock();
        // The hook runs outside the lock, so a throw from it reaches Run with `job` still set.
        if (helperHookForTests) helperHookForTests(jobs_[*job].index);
        Upgrade(*job, compressor);
        lock.lock();
        // The result was written without the lock; setting Done after relocking publishes it to
        // Take.
        jobs_[*job].state = State::Done;
        job.reset();
        changed_.notify_all();
    }
}

std::optional<UpgradedEntry> UpgradeAhead::Take(std::uint64_t index) {
    // jobOf_ is only written by the constructor, so it is read here without the lock.
    const auto found = jobOf_.find(index);
    if (found == jobOf_.end()) return std::nullopt;
    const std::size_t job = found->second;
    std::unique_lock lock(mutex_);
    if (job < current_) return std::nullopt;  // asked for twice: the caller does it
    // Moving current_ slides the claim window; asking for job 4 after job 1 lets jobs up to 6 be
    // claimed.
    current_ = job;
    // Jobs skipped on the way are never claimed now.
    if (next_ < job) next_ = job;
    changed_.notify_all();
    while (jobs_[job].state != State::Done) {
        // While the helper works on this one, the next one is done here.
        if (const auto other = Claim()) {
            lock.unlock();
            Upgrade(*other, compressor_);
            lock.lock();
            jobs_[*other].state = State::Done;
            changed_.notify_all();
        } else {
            changed_.wait(lock);
        }
    }
    UpgradedEntry result = std::move(jobs_[job].result);
    // The window moves one past the job just taken, and the notify wakes a helper waiting for room
    // to claim.
    current_ = job + 1;
    changed_.notify_all();
    return result;
}

void UpgradeAhead::Upgrade(std::size_t job, libdeflate_compressor*& compressor) {
    UpgradedEntry& result = jobs_[job].result;
    try {
        std::string document;
        // On a failed read, ReadWholeEntry fills result.error and every other field stays empty.
        if (!ReadWholeEntry(book_.Fd(), book_.FileSize(), *book_.RawEntry(jobs_[job].index),
                            document, result.error))
            return;
        UpgradedDocument upgraded = UpgradeEpub2Document(document, title_);
        if (patches_ && !MakeDocumentPatch(upgraded.text, document, result.patch))
            result.patch.clear();
        // Freeing the original before deflating keeps only the upgraded text and its deflated copy
        // in memory.
        std::string().swap(document);
        result.size = upgraded.text.size();
        // The CRC and size describe the upgraded text that is written, not the original.
        result.crc = libdeflate_crc32(0, upgraded.text.data(), upgraded.text.size());
        if (!DeflateWhole(compressor, upgraded.text, result.deflated))
            result.error = "it cannot be compressed again (out of memory)";
        result.kept = std::move(upgraded.kept);
        result.notWellFormed = std::move(upgraded.notWellFormed);
        result.notUpgraded = std::move(upgraded.notUpgraded);
    } catch (...) {
        // On the helper thread an exception would end the program.
        result = UpgradedEntry{};
        result.error = "it cannot be upgraded (" + ReasonOf(std::current_exception()) + ")";
    }
}

}  // namespace epubmerge
