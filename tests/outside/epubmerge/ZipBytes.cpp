/*
 * Parses an archive held in memory from its end: it finds the end record, reads the entry count
 * and the central directory's offset, then walks each directory entry to record its name, header
 * offsets, compressed size and where its data starts. Later reads and writes go through the
 * little-endian helpers at raw offsets, and Rename changes names without moving any byte.
 */
#include "ZipBytes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

ZipBytes::ZipBytes(std::string bytes) : bytes_(std::move(bytes)) {
    std::size_t eocd = std::string::npos;
    // Starts at the last offset where a 22-byte end record fits and walks backwards, so the last
    // signature found wins; a 100-byte archive starts at 78, and one under 22 bytes is never
    // scanned and throws.
    for (std::size_t i = bytes_.size() >= 22 ? bytes_.size() - 22 + 1 : 0; i-- > 0;)
        if (Get32(i) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos) throw std::runtime_error("ZipBytes: no end record");
    const std::size_t count = Get16(eocd + 10);
    directory_ = Get32(eocd + 16);
    std::size_t p = directory_;
    for (std::size_t i = 0; i < count; ++i) {
        if (Get32(p) != 0x02014b50) throw std::runtime_error("ZipBytes: bad central entry");
        Record r;
        const std::size_t nameLength = Get16(p + 28);
        r.name = bytes_.substr(p + 46, nameLength);
        r.central = p;
        r.local = Get32(p + 42);
        r.compressedSize = Get32(p + 20);
        // The data follows the 30-byte local header plus its own name and extra lengths, which can
        // differ from the directory entry's.
        r.data = r.local + 30 + Get16(r.local + 26) + Get16(r.local + 28);
        entries_.push_back(r);
        // Each directory entry is 46 fixed bytes plus its name, extra field and comment lengths.
        p += 46 + nameLength + Get16(p + 30) + Get16(p + 32);
    }
}

ZipBytes ZipBytes::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return ZipBytes(s.str());
}

void ZipBytes::Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    if (!out) throw std::runtime_error("ZipBytes: cannot write " + path);
}

const ZipBytes::Record& ZipBytes::Entry(const std::string& name) const {
    for (const auto& r : entries_)
        if (r.name == name) return r;
    throw std::runtime_error("ZipBytes: no entry " + name);
}

std::uint16_t ZipBytes::Get16(std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ZipBytes::Get32(std::size_t at) const {
    return Get16(at) | (std::uint32_t(Get16(at + 2)) << 16);
}

void ZipBytes::Put16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<char>(value & 0xff);
    bytes_[at + 1] = static_cast<char>(value >> 8);
}

void ZipBytes::Put32(std::size_t at, std::uint32_t value) {
    Put16(at, static_cast<std::uint16_t>(value & 0xffff));
    Put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

void ZipBytes::Rename(const std::string& from, const std::string& to) {
    // Equal lengths leave every offset and length field in the archive still correct.
    if (from.size() != to.size()) throw std::runtime_error("ZipBytes: names differ in length");
    for (auto& r : entries_)
        if (r.name == from) {
            bytes_.replace(r.central + 46, to.size(), to);
            bytes_.replace(r.local + 30, to.size(), to);
            r.name = to;
            return;
        }
    throw std::runtime_error("ZipBytes: no entry " + from);
}
