/*
 * Opens a book's archive read-only through libzip and reads entries out of it whole, each under a
 * byte limit. Failures to open become MergeError NotAZip or Unreadable; failures to stat, open or
 * read an entry become DamagedEntry or TooLarge, all naming the book. Reading by name first finds
 * the index, then reads by index.
 */
#include "ZipReader.h"

#include <cerrno>
#include <cstring>

#include "MergeError.h"

namespace epubmerge {

// libzip's error code is turned into text through a zip_error_t, which is set up and finished
// around zip_error_strerror.
ZipReader::ZipReader(const std::string& path, const std::string& book) : book_(book) {
    int error = 0;
    archive_.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive_) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string detail = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        // Only these three codes count as not a ZIP; any other code is reported as Unreadable.
        const bool notZip =
            error == ZIP_ER_NOZIP || error == ZIP_ER_INCONS || error == ZIP_ER_MULTIDISK;
        throw MergeError(notZip ? ErrorCode::NotAZip : ErrorCode::Unreadable, book, "", detail);
    }
}

std::optional<std::uint64_t> ZipReader::Locate(const std::string& name) const {
    const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

std::string ZipReader::Read(std::uint64_t index, std::uint64_t limit) const {
    const char* name = zip_get_name(archive_.get(), index, 0);
    // A null name becomes "", so every error still carries an entry string.
    const std::string entry = name ? name : "";
    zip_stat_t st;
    if (zip_stat_index(archive_.get(), index, 0, &st) != 0)
        throw MergeError(ErrorCode::DamagedEntry, book_, entry, zip_strerror(archive_.get()));
    // The declared size rejects early only when libzip marks it valid; the loop below still
    // enforces the limit.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit)
        throw MergeError(
            ErrorCode::TooLarge, book_, entry,
            std::to_string(st.size) + " bytes; at most " + std::to_string(limit) + " are read");
    const ZipFile file(zip_fopen_index(archive_.get(), index, 0));
    if (!file)
        throw MergeError(ErrorCode::DamagedEntry, book_, entry, zip_strerror(archive_.get()));
    std::string content;
    char buffer[16384];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0)
            throw MergeError(ErrorCode::DamagedEntry, book_, entry, zip_file_strerror(file.get()));
        if (n == 0) break;
        // The header's size is only a claim; a compression bomb lies about it.
        if (content.size() + static_cast<std::uint64_t>(n) > limit)
            throw MergeError(ErrorCode::TooLarge, book_, entry,
                             "more than " + std::to_string(limit) + " bytes once decompressed");
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::optional<std::string> ZipReader::Read(const std::string& name, std::uint64_t limit) const {
    const auto index = Locate(name);
    // A missing name gives nothing instead of throwing.
    if (!index) return std::nullopt;
    return Read(*index, limit);
}

}  // namespace epubmerge
