#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

namespace epubmerge {

// The joined book while it is being written: a temporary file beside the
// target, renamed over the target only by commit(). Destroyed uncommitted, it
// leaves no trace and the target as it was.
class OutputArchive {
public:
    // Creates the temporary file in target's folder; throws MergeError (OutputFailed).
    explicit OutputArchive(std::string target);
    ~OutputArchive();
    OutputArchive(const OutputArchive&) = delete;
    OutputArchive& operator=(const OutputArchive&) = delete;

    zip_t* handle() const { return archive_; }
    // Adds an entry holding `content`; stored uncompressed when `store`.
    void addBuffer(const std::string& name, const std::string& content, bool store);
    // Adds an entry whose compressed bytes are copied as they are from `input`.
    // Gives back false when the input's compression method cannot be carried.
    bool addRawCopy(const std::string& name, zip_t* input, std::uint64_t index);
    // Adds an entry from a source (taken over, also on failure), deflated.
    void addSource(const std::string& name, zip_source_t* source);
    // Writes everything and moves the book into place; throws MergeError.
    void commit();

private:
    [[noreturn]] void fail(const std::string& what) const;

    std::string target_;
    std::string temporary_;
    zip_t* archive_ = nullptr;
    bool committed_ = false;
};

}  // namespace epubmerge
