#include "OutputArchive.h"

#include <cerrno>
#include <cstring>

#include "ArchiveCheck.h"
#include "EntryStream.h"
#include "MergeError.h"
#include "SafeText.h"

namespace epubmerge {
namespace {

bool IsXmlName(const std::string& name) {
    for (const char* suffix : {".xml", ".opf", ".ncx", ".xhtml"})
        if (name.ends_with(suffix)) return true;
    return false;
}

}  // namespace

OutputArchive::OutputArchive(std::string target) : file_(std::move(target)), writer_(file_.Fd()) {}

void OutputArchive::Fail(const std::string& what) const {
    throw MergeError(ErrorCode::OutputFailed, "", file_.Target(),
                     what + ": " + std::strerror(errno));
}

void OutputArchive::ThrowIfDamaged() {
    if (const auto damage = writer_.Damage())
        throw MergeError(ErrorCode::DamagedEntry, damage->book, damage->entry, damage->reason);
    // A check that could not be made (a worker out of memory) leaves copies
    // unchecked: the book is not kept, as when a write fails.
    if (!writer_.NoFailure()) Fail("cannot write the book");
}

void OutputArchive::AddBuffer(const std::string& name, const std::string& content, bool store) {
    // Every document the join writes comes out of a parser and a writer that
    // let through what XML forbids (pugixml keeps "&#1;" and stray bytes);
    // one more look costs a few milliseconds even for a thousand books.
    if (IsXmlName(name)) {
        const std::string problem = XmlDocumentProblem(content);
        if (!problem.empty())
            throw MergeError(ErrorCode::OutputFailed, "", file_.Target(),
                             "the joined " + name + " would not be well-formed XML (" + problem +
                                 "); nothing was written");
    }
    if (!writer_.AddBuffer(name, content, store)) Fail("cannot write " + name);
}

void OutputArchive::AddRawCopy(const std::string& name, int inputFd, std::uint64_t inputSize,
                               const RawZipEntry& entry, const std::string& book) {
    std::string problem;
    const auto result = writer_.AddRaw(name, inputFd, inputSize, entry, book, problem);
    if (result == ZipWriter::RawResult::WriteFailed) Fail("cannot copy " + name);
    if (result == ZipWriter::RawResult::BadEntry)
        throw MergeError(ErrorCode::DamagedEntry, book, entry.name, problem);
    // Found damage ends the join at once; waiting for the checks still
    // running makes it name the first damaged entry, whichever worker found it.
    if (writer_.Damaged()) ThrowIfDamaged();
}

void OutputArchive::AddDocument(const std::string& name, std::uint16_t dosTime,
                                std::uint16_t dosDate, const std::string& content) {
    if (!writer_.AddDeflated(name, dosTime, dosDate, content)) Fail("cannot write " + name);
}

void OutputArchive::AddDocument(const std::string& name, std::uint16_t dosTime,
                                std::uint16_t dosDate, std::uint32_t crc, std::uint64_t size,
                                const std::string& deflated) {
    if (!writer_.AddDeflated(name, dosTime, dosDate, crc, size, deflated))
        Fail("cannot write " + name);
}

void OutputArchive::AddStream(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                              EntryStream& stream, const std::string& book,
                              const std::string& entry) {
    bool pullFailed = false;
    const bool ok = writer_.AddStream(
        name, dosTime, dosDate,
        [&](std::uint8_t* buffer, std::size_t capacity) { return stream.Read(buffer, capacity); },
        pullFailed);
    if (pullFailed) throw MergeError(ErrorCode::DamagedEntry, book, entry, stream.Error());
    if (!ok) Fail("cannot write " + name);
}

void OutputArchive::Commit() {
    if (!writer_.Finish()) Fail("cannot write the book");
    // The checks of the copied entries finish while the file is flushed to
    // disk, which takes the longest of all.
    file_.Commit([this](int fd) {
        ThrowIfDamaged();
        const std::string problem = CheckWrittenArchive(fd, writer_.Written());
        if (!problem.empty())
            throw MergeError(
                ErrorCode::OutputFailed, "", file_.Target(),
                "the joined book came out damaged (" + problem + "), so it was not kept");
    });
}

std::uint64_t OutputArchive::BytesWritten() const { return writer_.Offset(); }

}  // namespace epubmerge
