/*
 * Writes the joined book through a ZipWriter into a hidden temporary file beside the target, and
 * only Commit() renames that file over the target. The destructor removes the temporary file
 * whenever Commit() did not finish. Write failures become OutputFailed errors naming the target,
 * with errno's text; a failing input stream becomes DamagedEntry naming the book.
 */
#include "OutputArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "MergeError.h"

namespace epubmerge {

OutputArchive::OutputArchive(std::string target) : target_(std::move(target)) {
    const auto slash = target_.rfind('/');
    // For example, "/b.epub" gives folder "/", "out/b.epub" gives "out", and "b.epub" gives ".".
    const std::string folder =
        slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    struct stat st;
    // An empty base, meaning a path ending in '/', is refused, as is an existing folder.
    if (base.empty() || (stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        throw MergeError(ErrorCode::OutputFailed, "", target_, "the output path is a folder");
    // A hidden name in the same folder: rename() is only atomic within one file system.
    std::string pattern =
        (folder == "/" ? std::string("/") : folder + "/") + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_.Reset(mkostemp(name.data(), O_CLOEXEC));
    if (!fd_)
        throw MergeError(
            ErrorCode::OutputFailed, "", target_,
            "cannot create a temporary file in " + folder + ": " + std::strerror(errno));
    temporary_ = name.data();
    try {
        writer_ = std::make_unique<ZipWriter>(fd_.Get());
    } catch (...) {
        unlink(temporary_.c_str());  // no destructor runs for a constructor that throws
        throw;
    }
}

OutputArchive::~OutputArchive() {
    fd_.Reset();
    // The descriptor is closed before the unlink.
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void OutputArchive::Fail(const std::string& what) const {
    throw MergeError(ErrorCode::OutputFailed, "", target_, what + ": " + std::strerror(errno));
}

void OutputArchive::AddBuffer(const std::string& name, const std::string& content, bool store) {
    if (!writer_->AddBuffer(name, content, store)) Fail("cannot write " + name);
}

bool OutputArchive::AddRawCopy(const std::string& name, int inputFd, std::uint64_t inputSize,
                               const RawZipEntry& entry) {
    const auto result = writer_->AddRaw(name, inputFd, inputSize, entry);
    // A write failure throws. Otherwise, false means the entry could not be copied raw and nothing
    // was written.
    if (result == ZipWriter::RawResult::WriteFailed) Fail("cannot copy " + name);
    return result == ZipWriter::RawResult::Copied;
}

void OutputArchive::AddStream(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                              EntryStream& stream, const std::string& book,
                              const std::string& entry) {
    bool pullFailed = false;
    const bool ok = writer_->AddStream(
        name, dosTime, dosDate,
        [&](std::uint8_t* buffer, std::size_t capacity) { return stream.Read(buffer, capacity); },
        pullFailed);
    // The input is checked first, so a damaged entry is blamed on its book and not on the output.
    if (pullFailed) throw MergeError(ErrorCode::DamagedEntry, book, entry, stream.Error());
    if (!ok) Fail("cannot write " + name);
}

void OutputArchive::Commit() {
    if (!writer_->Finish()) Fail("cannot write the book");
    // On disk before the rename, so a crash cannot leave an empty book in
    // place of the earlier one.
    if (fsync(fd_.Get()) != 0) Fail("cannot write the book");
    // mkstemp made the file private; a book gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_.Get(), 0666 & ~mask);
    if (!fd_.Close()) Fail("cannot write the book");
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
        Fail("cannot move the book into place");
    committed_ = true;
}

std::uint64_t OutputArchive::BytesWritten() const { return writer_->Offset(); }

}  // namespace epubmerge
