#include "OutputArchive.h"

#include "MergeError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace epubmerge {

OutputArchive::OutputArchive(std::string target) : target_(std::move(target)) {
    const auto slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + (slash == 0 ? 1 : 0));
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base.empty()) throw MergeError(ErrorCode::OutputFailed, "", target_, "the output path names a folder");
    struct stat st;
    if (stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw MergeError(ErrorCode::OutputFailed, "", target_, "the output path is a folder");
    // A hidden name in the same folder: rename() is only atomic within one file system.
    std::string pattern = (folder == "/" ? std::string("/") : folder + "/") + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw MergeError(ErrorCode::OutputFailed, "", target_,
                         "cannot create a temporary file in " + folder + ": " + std::strerror(errno));
    close(fd);
    temporary_ = name.data();
    int error = 0;
    archive_ = zip_open(temporary_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive_) {
        unlink(temporary_.c_str());
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string detail = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw MergeError(ErrorCode::OutputFailed, "", target_, detail);
    }
}

OutputArchive::~OutputArchive() {
    if (archive_) zip_discard(archive_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void OutputArchive::fail(const std::string& what) const {
    throw MergeError(ErrorCode::OutputFailed, "", target_, what + ": " + zip_strerror(archive_));
}

void OutputArchive::addBuffer(const std::string& name, const std::string& content, bool store) {
    zip_source_t* source = zip_source_buffer(archive_, nullptr, 0, 0);
    if (!content.empty()) {
        void* copy = std::malloc(content.size());
        if (!copy) fail("out of memory for " + name);
        std::memcpy(copy, content.data(), content.size());
        zip_source_free(source);
        source = zip_source_buffer(archive_, copy, content.size(), 1);
        if (!source) {
            std::free(copy);
            fail("cannot add " + name);
        }
    }
    if (!source) fail("cannot add " + name);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail("cannot add " + name);
    }
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 store ? 0 : 9) != 0)
        fail("cannot set compression of " + name);
}

bool OutputArchive::addRawCopy(const std::string& name, zip_t* input, std::uint64_t index) {
    zip_stat_t st;
    if (zip_stat_index(input, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_METHOD)) return false;
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) return false;
    // With ZIP_FL_COMPRESSED and the whole entry, libzip hands over the stored
    // bytes untouched; keeping the entry's method stops zip_close recompressing.
    zip_source_t* source = zip_source_zip(archive_, input, index, ZIP_FL_COMPRESSED, 0, -1);
    if (!source) fail("cannot read " + name);
    const zip_int64_t added = zip_file_add(archive_, name.c_str(), source, 0);
    if (added < 0) {
        zip_source_free(source);
        fail("cannot add " + name);
    }
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(added), st.comp_method, 0) != 0)
        fail("cannot set compression of " + name);
    return true;
}

void OutputArchive::addSource(const std::string& name, zip_source_t* source) {
    if (!source) fail("cannot read " + name);
    const zip_int64_t added = zip_file_add(archive_, name.c_str(), source, 0);
    if (added < 0) {
        zip_source_free(source);
        fail("cannot add " + name);
    }
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 6) != 0)
        fail("cannot set compression of " + name);
}

void OutputArchive::commit() {
    if (zip_close(archive_) != 0) fail("writing the book failed");
    archive_ = nullptr;
    // mkstemp made the file private; a book should get the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temporary_.c_str(), 0666 & ~mask);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw MergeError(ErrorCode::OutputFailed, "", target_,
                         std::string("cannot move the book into place: ") + std::strerror(errno));
    committed_ = true;
}

}  // namespace epubmerge
