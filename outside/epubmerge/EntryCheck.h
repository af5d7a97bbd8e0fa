#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "RawZip.h"

namespace epubmerge {

// Reads an entry's stored bytes back and checks them against what the
// directory says: its sizes and its CRC, and, for deflated data, that it
// inflates cleanly to exactly its size (a compression bomb whose header
// claims 4 KB is stopped one byte past them). Gives back why they disagree,
// or "" when they agree. Its buffers are kept between entries.
class StoredDataCheck {
  public:
    StoredDataCheck();
    ~StoredDataCheck();
    StoredDataCheck(const StoredDataCheck&) = delete;
    StoredDataCheck& operator=(const StoredDataCheck&) = delete;

    std::string Check(int fd, std::uint64_t dataOffset, const RawZipEntry& entry);

  private:
    // Gives back `length` bytes of fd from `offset`, read into `into`; nothing
    // on a failed read.
    const std::uint8_t* Bytes(int fd, std::uint64_t offset, std::size_t length, std::uint8_t* into);
    std::string CheckStored(int fd, std::uint64_t dataOffset, const RawZipEntry& entry);
    std::string CheckDeflated(int fd, std::uint64_t dataOffset, const RawZipEntry& entry);
    std::string CheckDeflatedWhole(int fd, std::uint64_t dataOffset, const RawZipEntry& entry);

    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<std::uint8_t[]> in_, out_;
};

// A damaged entry found by an EntryVerifier.
struct EntryDamage {
    std::string book;
    std::string entry;
    std::string reason;
};

// Checks raw-copied entries on a thread of its own while they are copied.
// Inflating is most of its cost and cannot be avoided (the CRC is of the
// inflated bytes): about 0.6 s of CPU for the 204 MB of XHTML in
// bench/merge_bench.sh's inputs, 3.5 s for a 3 GB join of 1,000 books, against
// 0.15 s and 3 s of CPU for `cp` of the same books. On its own thread that
// time overlaps the copy and the final fsync instead of adding to them.
// Entries are handed over in batches: the worker is woken only when it
// sleeps and takes everything queued at once (waking it for each entry cost
// 17,000 futex calls for merge_bench's 24,000 entries; batched, 7,900).
class EntryVerifier {
  public:
    EntryVerifier();
    ~EntryVerifier();
    EntryVerifier(const EntryVerifier&) = delete;
    EntryVerifier& operator=(const EntryVerifier&) = delete;

    // Queues one entry. `entry`, `book` and `name` must outlive the verifier;
    // fd must stay open until Finish().
    void Add(int fd, std::uint64_t dataOffset, const RawZipEntry& entry, const std::string& book,
             const std::string& name);
    // Gives back the first damage found so far, without waiting.
    std::optional<EntryDamage> Damage();
    // Waits for every queued entry; gives back the first damage, if any.
    std::optional<EntryDamage> Finish();

  private:
    struct Job {
        int fd;
        std::uint64_t dataOffset;
        const RawZipEntry* entry;
        const std::string* book;
        const std::string* name;
    };
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Job> jobs_;
    bool busy_ = false, sleeping_ = false;
    std::atomic<bool> stop_{false};  // also read by the worker between entries
    std::optional<EntryDamage> damage_;
    std::atomic<bool> damaged_{false};  // damage_ is set: read without the lock
    StoredDataCheck check_;             // used by the worker only
    std::thread worker_;                // last: started once everything above exists
};

}  // namespace epubmerge
