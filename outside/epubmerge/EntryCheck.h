#pragma once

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

// Checks raw-copied entries on a thread of its own while the kernel copies
// them. The copy never passes through user space (copy_file_range), so the
// check needs a read of its own, and inflating is most of its cost: 0.36 s of
// CPU for the 204 MB of XHTML in bench/merge_bench.sh's inputs, 3.4 s for a
// 3 GB join of 1,000 books. On its own thread that time overlaps the copy and
// the final fsync instead of adding to them; on a two-core machine already
// busy with other work it still showed (merge_bench: 1.96 s against 0.78 s
// unchecked, cp 0.41 s).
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
    bool busy_ = false, stop_ = false;
    std::optional<EntryDamage> damage_;
    StoredDataCheck check_;  // used by the worker only
    std::thread worker_;     // last: started once everything above exists
};

}  // namespace epubmerge
