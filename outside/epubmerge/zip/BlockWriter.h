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
#include <vector>

#include "EntryCheck.h"
#include "Handles.h"
#include "ZipDirectory.h"

namespace epubmerge {

// Writes the joined book in blocks on worker threads, and checks each
// raw-copied entry on the way (StoredDataCheck).
//
// The joining thread fills a block (headers and the small entries read
// straight into it) and hands it over; a worker writes it and then checks the
// copied entries it holds from the very bytes it wrote, so a copied byte
// crosses into user space once, not twice. Inflating for the checks is most
// of the work (about 0.55 s of CPU for merge_bench's inputs with libdeflate,
// the fastest inflater Debian has; ISA-L was no faster within this machine's
// noise), so two workers share it while the joining thread reads on.
//
// Blocks are written in the order they were handed over, each at the offset
// it was given, so a later block may patch an earlier one's bytes. Damage is
// reported as the first damaged entry in that order, whatever worker found
// it, so a join of the same books always names the same entry.
//
// A worker that fails (out of memory in a check, which may take 8 MB at a
// time) fails the archive as a failed write does: Submit() and Finish() give
// back false, errno ENOMEM, and the join ends with that one line, never
// through std::terminate with the hidden output file left behind.
class BlockWriter {
  public:
    static constexpr std::size_t kBlockSize = 1u << 20;

    explicit BlockWriter(int fd);
    // Stops the workers; what was handed over and not yet written is dropped.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // The block being filled: kBlockSize bytes, of which Used() are taken.
    std::uint8_t* Data() { return current_->data.get(); }
    std::size_t& Used() { return current_->used; }

    // Asks for a check of a copied entry whose stored bytes lie in the current
    // block from `at`. `entry` and `book` must outlive the writer.
    void CheckInBlock(std::size_t at, const RawZipEntry& entry, const std::string& book);
    // Asks for a check of a copied entry whose stored bytes are read from fd
    // at `dataOffset` (an entry too large for a block, copied by the kernel).
    // The check reads through a duplicate of fd that it owns, so the caller
    // may close fd at once; false (errno set) when fd cannot be duplicated.
    bool CheckInFile(int fd, std::uint64_t dataOffset, const RawZipEntry& entry,
                     const std::string& book);
    // Hands the current block over, to be written at `fileOffset`, and starts
    // an empty one. Gives back false (errno set) when an earlier write failed.
    bool Submit(std::uint64_t fileOffset);
    // Waits until everything handed over is written (the checks may still be
    // running); false (errno set) when a write failed.
    bool Finish();
    // Gives back false, errno set, once a write or a worker has failed.
    bool NoFailure();
    // True once a damaged entry has been found.
    bool Damaged() const { return damagedAt_.load(std::memory_order_acquire) != kNone; }
    // Waits for the checks and gives back the first damaged entry, if any.
    // A failed worker may have left checks undone: ask NoFailure() as well.
    std::optional<EntryDamage> Damage();

    // Tests only: called on a worker before each check it makes, so that a
    // test can make a worker fail (throw std::bad_alloc) as a large check may.
    static inline void (*checkHookForTests)() = nullptr;

  private:
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);
    struct Check {
        std::uint64_t order;  // for reporting the first damage in order
        const RawZipEntry* entry;
        const std::string* book;
        UniqueFd input;    // none: the bytes are in the block
        std::uint64_t at;  // in the block, or in input
    };
    struct Block {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t used = 0;
        std::uint64_t fileOffset = 0;
        std::uint64_t sequence = 0;  // the order of writing
        std::vector<Check> checks;
    };
    void Run(StoredDataCheck& check);
    void Serve(StoredDataCheck& check);
    void Process(Block& block, StoredDataCheck& check);
    bool WriteInTurn(const Block& block);
    void CheckAll(Block& block, StoredDataCheck& check);
    void Found(const Check& c, std::string reason);
    // Fails the archive as a failed write with `error` does (the first failure stands).
    void Fail(int error);
    // Fails the archive for good: a worker is gone, so nothing waits for it.
    void Break(int error);

    int fd_;
    std::mutex mutex_;
    std::condition_variable work_, done_, turn_;
    std::deque<Block*> queue_;  // handed over, not yet taken by a worker
    std::vector<Block*> free_;  // ready to be filled
    std::vector<std::unique_ptr<Block>> blocks_;
    Block* current_ = nullptr;
    std::uint64_t submitted_ = 0;      // blocks handed over so far
    std::uint64_t written_ = 0;        // blocks written (or skipped) in order
    std::uint64_t finished_ = 0;       // blocks written and checked
    std::uint64_t writebackFrom_ = 0;  // bytes before this are on their way to disk
    std::uint64_t writtenEnd_ = 0;     // the end of the last block written
    std::uint64_t checks_ = 0;         // checks asked for so far
    int writeError_ = 0;
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> damagedAt_{kNone};
    std::optional<EntryDamage> damage_;
    std::atomic<bool> stop_{false};  // also read by the workers between checks
    bool broken_ = false;            // a worker is gone
    std::vector<std::unique_ptr<StoredDataCheck>> checkers_;
    std::vector<std::thread> workers_;  // last: started once everything above exists
};

}  // namespace epubmerge
