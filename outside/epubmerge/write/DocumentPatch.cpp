#include "DocumentPatch.h"

#include <zstd.h>

#include <memory>

namespace epubmerge {
namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// A window that holds the dictionary and the document together, so every
// match into the upgraded text is reachable; documents are at most 16 MB.
int WindowLog(std::size_t bytes) {
    int log = 10;  // zstd's smallest window
    while (log < 30 && (std::size_t{1} << log) < bytes) ++log;
    return log;
}

// Measured on the corpus's EPUB 2 books joined into an EPUB 3 one: level 9
// made the patches 5% smaller than level 3 (77 against 81 kB for 615
// documents) and cost a sixth more of the join's CPU time; level 3 costs
// too little to tell from the run-to-run noise.
constexpr int kLevel = 3;

}  // namespace

bool MakeDocumentPatch(const std::string& upgraded, const std::string& original,
                       std::string& patch) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx) return false;
    ZSTD_CCtx* c = cctx.get();
    if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog,
                                            WindowLog(upgraded.size() + original.size()))) ||
        // The restored document is checked against its CRC: zstd's own
        // checksum would only add four bytes to every patch.
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)) ||
        // Told the sizes, zstd sizes its tables for a chapter rather than
        // for its window: at the level's defaults, clearing megabytes of
        // tables for every document cost more than the upgrade itself.
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(c, original.size())) ||
        ZSTD_isError(ZSTD_CCtx_refPrefix(c, upgraded.data(), upgraded.size())))
        return false;
    patch.resize(ZSTD_compressBound(original.size()));
    const std::size_t n =
        ZSTD_compress2(c, patch.data(), patch.size(), original.data(), original.size());
    if (ZSTD_isError(n)) return false;
    patch.resize(n);
    return true;
}

bool ApplyDocumentPatch(const std::string& upgraded, const std::string& patch, std::uint64_t size,
                        std::string& original, std::string& problem) {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    if (!dctx) {
        problem = "out of memory";
        return false;
    }
    ZSTD_DCtx* d = dctx.get();
    if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax,
                                            WindowLog(upgraded.size() + size))) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(d, upgraded.data(), upgraded.size()))) {
        problem = "the patch cannot be read";
        return false;
    }
    // One byte more than wanted: a patch that gives more is found out.
    original.resize(static_cast<std::size_t>(size) + 1);
    ZSTD_inBuffer in{patch.data(), patch.size(), 0};
    ZSTD_outBuffer out{original.data(), original.size(), 0};
    std::size_t left = 1;
    while (in.pos < in.size || left != 0) {
        left = ZSTD_decompressStream(d, &out, &in);
        if (ZSTD_isError(left)) {
            problem = std::string("the patch is damaged (") + ZSTD_getErrorName(left) + ")";
            return false;
        }
        if (out.pos == out.size) break;
        if (left != 0 && in.pos == in.size) {
            problem = "the patch is cut short";
            return false;
        }
        if (left == 0 && in.pos == in.size) break;
    }
    if (out.pos != size || left != 0) {
        problem = "the patch gives another size";
        return false;
    }
    original.resize(out.pos);
    return true;
}

}  // namespace epubmerge
