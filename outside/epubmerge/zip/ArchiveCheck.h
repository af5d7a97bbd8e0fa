#pragma once

#include <string>
#include <vector>

#include "ZipDirectory.h"

namespace epubmerge {

// Reads back the ZIP archive just written to fd and compares it with what
// the writer meant to write: the end records, every central directory entry
// and every local header (names, methods, CRCs, sizes, offsets), each entry's
// data ending where the next begins. Gives back the first disagreement, or ""
// when there is none. It runs before the book takes its target's place, so
// that no fault of the writer (a name length that wrapped, an offset that
// overflowed) can leave a damaged book reported as joined.
std::string CheckWrittenArchive(int fd, const std::vector<RawZipEntry>& expected);

}  // namespace epubmerge
