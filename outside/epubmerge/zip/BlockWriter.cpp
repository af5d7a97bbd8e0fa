#include "BlockWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Threads.h"

namespace epubmerge {
namespace {

// Written bytes are handed to the disk in pieces of this size while the join
// goes on. Left to the kernel, a few hundred MB stay dirty in memory until the
// fsync before the rename, and the whole join then waits for all of them.
constexpr std::uint64_t kWritebackStep = 8u << 20;

// Two workers share the checks; more would only take turns on a 2-core
// machine, and every block in flight is a megabyte of memory.
unsigned WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 2u); }

bool PwriteAll(int fd, const std::uint8_t* p, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t n = pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

BlockWriter::BlockWriter(int fd) : fd_(fd) {
    const unsigned workers = WorkerCount();
    // One block filling, one being written or checked per worker, one waiting.
    for (unsigned i = 0; i < workers + 2; ++i) {
        auto block = std::make_unique<Block>();
        block->data = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
        free_.push_back(block.get());
        blocks_.push_back(std::move(block));
    }
    current_ = free_.back();
    free_.pop_back();
    for (unsigned i = 0; i < workers; ++i) checkers_.push_back(std::make_unique<StoredDataCheck>());
    try {
        for (unsigned i = 0; i < workers; ++i)
            workers_.push_back(StartHelperThread([this, &check = *checkers_[i]] { Run(check); }));
    } catch (const std::system_error&) {
        // Fewer threads than hoped for: with none, Submit() does the work itself.
    }
}

BlockWriter::~BlockWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    work_.notify_all();
    turn_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void BlockWriter::CheckInBlock(std::size_t at, const RawZipEntry& entry, const std::string& book) {
    current_->checks.push_back({checks_++, &entry, &book, UniqueFd(), at});
}

// The check runs after the copy, on a worker, and may still be running when
// Finish() returns; the caller's descriptor may by then be closed, and its
// number given to another file. The check's own duplicate keeps the book open.
bool BlockWriter::CheckInFile(int fd, std::uint64_t dataOffset, const RawZipEntry& entry,
                              const std::string& book) {
    UniqueFd input(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!input) return false;
    current_->checks.push_back({checks_++, &entry, &book, std::move(input), dataOffset});
    return true;
}

bool BlockWriter::Submit(std::uint64_t fileOffset) {
    Block* block = current_;
    block->fileOffset = fileOffset;
    if (block->used == 0 && block->checks.empty()) return NoFailure();
    if (workers_.empty()) {
        block->sequence = submitted_++;
        Process(*block, *checkers_.front());
        block->used = 0;
        block->checks.clear();
        ++finished_;
    } else {
        std::unique_lock lock(mutex_);
        block->sequence = submitted_++;
        queue_.push_back(block);
        work_.notify_one();
        done_.wait(lock, [this] { return broken_ || !free_.empty(); });
        // Broken, the block stays current: it is dropped with the writer.
        if (!broken_) {
            current_ = free_.back();
            free_.pop_back();
        }
    }
    return NoFailure();
}

bool BlockWriter::NoFailure() {
    if (!failed_) return true;
    std::lock_guard lock(mutex_);
    errno = writeError_;
    return false;
}

bool BlockWriter::Finish() {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [this] { return broken_ || written_ == submitted_; });
    if (failed_) {
        errno = writeError_;
        return false;
    }
    return true;
}

std::optional<EntryDamage> BlockWriter::Damage() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return broken_ || finished_ == submitted_; });
    return damage_;
}

void BlockWriter::Run(StoredDataCheck& check) {
    try {
        Serve(check);
    } catch (...) {
        // Checks fail where they fail (CheckAll); what is left to throw here
        // is the lock itself, and then this worker cannot go on.
        Break(ErrnoOf(std::current_exception()));
    }
}

void BlockWriter::Serve(StoredDataCheck& check) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Block* block = queue_.front();
        queue_.pop_front();
        lock.unlock();
        Process(*block, check);
        lock.lock();
        block->used = 0;
        block->checks.clear();
        free_.push_back(block);
        ++finished_;
        done_.notify_all();
    }
}

void BlockWriter::Fail(int error) {
    std::lock_guard lock(mutex_);
    if (!failed_) {
        writeError_ = error;
        failed_ = true;
    }
}

void BlockWriter::Break(int error) {
    {
        std::lock_guard lock(mutex_);
        if (!failed_) {
            writeError_ = error;
            failed_ = true;
        }
        broken_ = true;
    }
    done_.notify_all();
    turn_.notify_all();
}

void BlockWriter::Process(Block& block, StoredDataCheck& check) {
    if (WriteInTurn(block)) CheckAll(block, check);
}

bool BlockWriter::WriteInTurn(const Block& block) {
    {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return stop_ || written_ == block.sequence; });
        if (stop_) return false;
    }
    // Once a write has failed the join is lost: later blocks are neither
    // written nor checked, only passed along.
    const bool ok = !failed_ && PwriteAll(fd_, block.data.get(), block.used, block.fileOffset);
    const int error = errno;
    std::uint64_t from = 0, length = 0;
    {
        std::lock_guard lock(mutex_);
        if (!ok && !failed_) {
            writeError_ = error;
            failed_ = true;
        }
        writtenEnd_ = std::max(writtenEnd_, block.fileOffset + block.used);
        if (ok && writtenEnd_ - writebackFrom_ >= kWritebackStep) {
            from = writebackFrom_;
            length = writtenEnd_ - writebackFrom_;
            writebackFrom_ = writtenEnd_;
        }
        ++written_;
    }
    turn_.notify_all();
    // Only starts the writing; the fsync before the rename still waits for it.
    // File systems without it lose nothing but the head start.
    if (length > 0)
        sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE);
    return ok;
}

void BlockWriter::CheckAll(Block& block, StoredDataCheck& check) {
    try {
        for (const Check& c : block.checks) {
            // Damage already found earlier in order decides the report.
            if (c.order > damagedAt_.load(std::memory_order_acquire) || failed_ || stop_) return;
            if (checkHookForTests) checkHookForTests();
            std::string reason = c.input ? check.Check(c.input.Get(), c.at, *c.entry)
                                         : check.Check(block.data.get() + c.at, *c.entry);
            if (!reason.empty()) Found(c, std::move(reason));
        }
    } catch (...) {
        // A check that cannot be made leaves the copy unchecked: the archive
        // fails as if a write had, and the blocks after this one pass along.
        Fail(ErrnoOf(std::current_exception()));
    }
}

void BlockWriter::Found(const Check& c, std::string reason) {
    std::lock_guard lock(mutex_);
    if (c.order >= damagedAt_.load(std::memory_order_relaxed)) return;
    damage_ = EntryDamage{*c.book, c.entry->name, std::move(reason)};
    damagedAt_.store(c.order, std::memory_order_release);
}

}  // namespace epubmerge
