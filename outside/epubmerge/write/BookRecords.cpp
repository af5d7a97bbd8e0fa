/*
 * Turns BookRecords into a compact XML document and reads it back with pugixml, checking every
 * field as it goes. Entry names and book file names are percent-encoded so any bytes survive XML;
 * numbers are decimal except CRCs, which are hexadecimal. The parser stops at the first bad
 * attribute and gives nullopt with `problem` set, so damaged records are refused as a whole. Sums
 * of an entry's new place are written only for patched or re-keyed entries; on reading, an entry
 * without them takes its own directory sums.
 */
#include "BookRecords.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstdio>
#include <sstream>

namespace epubmerge {
namespace {

// Entry names are bytes, not always UTF-8, and may hold what XML cannot:
// every byte outside printable ASCII, and '%' itself, is written %XX.
std::string Encode(const std::string& bytes) {
    // Example: byte 0xE9 becomes "%E9", '%' becomes "%25", and a space stays a space.
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7f || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Only uppercase digits count, as Encode writes them; "%e9" is refused.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Decode(const char* text, std::string& out) {
    out.clear();
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // p[2] is looked at only when p[1] was a hex digit, so a '%' near the end never reads past
        // the terminator: "%4" at the end fails, "%2F" gives '/'.
        const int high = p[1] ? Hex(p[1]) : -1, low = high >= 0 && p[2] ? Hex(p[2]) : -1;
        if (low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's ++p then passes the last one.
        p += 2;
    }
    return true;
}

// The whole attribute must be a number: a missing attribute (empty value), trailing characters, a
// sign on an unsigned field, or a value out of T's range all fail.
template <typename T>
bool Number(const pugi::xml_node& node, const char* name, T& value, int base = 10) {
    const char* text = node.attribute(name).value();
    const char* end = text + std::char_traits<char>::length(text);
    if (text == end) return false;
    const auto [at, error] = std::from_chars(text, end, value, base);
    return error == std::errc() && at == end;
}

void PutSum(pugi::xml_node node, const char* prefix, const RecordedSum& sum) {
    char crc[9];
    // Nine bytes hold the at most eight hex digits of a 32-bit CRC and the terminator.
    std::snprintf(crc, sizeof crc, "%08x", sum.crc);
    const std::string p = prefix;
    // The prefix names the set: with "at-" the attributes are at-crc, at-size, at-csize and
    // at-method.
    node.append_attribute((p + "crc").c_str()) = crc;
    node.append_attribute((p + "size").c_str()) = std::to_string(sum.size).c_str();
    node.append_attribute((p + "csize").c_str()) = std::to_string(sum.compressedSize).c_str();
    node.append_attribute((p + "method").c_str()) = sum.method;
}

bool GetSum(const pugi::xml_node& node, const char* prefix, RecordedSum& sum) {
    const std::string p = prefix;
    return Number(node, (p + "crc").c_str(), sum.crc, 16) &&
           Number(node, (p + "size").c_str(), sum.size) &&
           Number(node, (p + "csize").c_str(), sum.compressedSize) &&
           Number(node, (p + "method").c_str(), sum.method);
}

// rfind from position 0 is a prefix test.
bool InRecords(const std::string& name) { return name.rfind(kRecordsFolder, 0) == 0; }

}  // namespace

std::string WriteBookRecords(const BookRecords& records) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("foliobind-books");
    root.append_attribute("version") = kRecordsVersion;
    root.append_attribute("identifier") = records.identifier.c_str();
    for (const auto& [name, sum] : records.own) {
        pugi::xml_node own = root.append_child("own");
        own.append_attribute("name") = Encode(name).c_str();
        PutSum(own, "", sum);
    }
    for (const auto& book : records.books) {
        pugi::xml_node b = root.append_child("book");
        b.append_attribute("file") = Encode(book.file).c_str();
        b.append_attribute("folder") = book.folder.c_str();
        b.append_attribute("key-source") = book.keySource.c_str();
        for (const auto& e : book.entries) {
            pugi::xml_node x = b.append_child("entry");
            x.append_attribute("name") = Encode(e.name).c_str();
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", e.crc);
            x.append_attribute("method") = e.method;
            x.append_attribute("flags") = e.flags;
            x.append_attribute("time") = e.dosTime;
            x.append_attribute("date") = e.dosDate;
            x.append_attribute("crc") = crc;
            x.append_attribute("csize") = std::to_string(e.compressedSize).c_str();
            x.append_attribute("size") = std::to_string(e.size).c_str();
            x.append_attribute("attr") = e.externalAttributes;
            if (!e.at.empty()) {
                x.append_attribute("at") = Encode(e.at).c_str();
                // Copied as stored, it is the entry itself: its sums say it.
                if (!e.patch.empty() || !e.font.empty()) PutSum(x, "at-", e.atSum);
            }
            if (!e.kept.empty()) x.append_attribute("kept") = e.kept.c_str();
            if (!e.patch.empty()) {
                x.append_attribute("patch") = e.patch.c_str();
                x.append_attribute("patch-offset") = std::to_string(e.patchOffset).c_str();
                x.append_attribute("patch-length") = std::to_string(e.patchLength).c_str();
                PutSum(x, "patch-", e.patchSum);
            }
            if (!e.font.empty()) x.append_attribute("font") = e.font.c_str();
        }
    }
    std::ostringstream out;
    // format_raw writes no indentation or line breaks.
    doc.save(out, "", pugi::format_raw);
    return out.str();
}

std::optional<BookRecords> ParseBookRecords(const std::string& xml, std::string& problem) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) {
        problem = "its records are not well-formed XML";
        return std::nullopt;
    }
    const pugi::xml_node root = doc.child("foliobind-books");
    int version = 0;
    // A missing root or version means the document is some other XML, not damaged records.
    if (!root || !Number(root, "version", version)) {
        problem = "its records are not Foliobind's";
        return std::nullopt;
    }
    if (version != kRecordsVersion) {
        problem = "its records are of version " + std::to_string(version) +
                  ", which this Foliobind cannot read";
        return std::nullopt;
    }
    BookRecords records;
    // The identifier is taken as it is, even when empty.
    records.identifier = root.attribute("identifier").value();
    auto bad = [&](const std::string& what) {
        problem = "its records are damaged (" + what + ")";
        return std::nullopt;
    };
    for (const pugi::xml_node own : root.children("own")) {
        std::pair<std::string, RecordedSum> o;
        // An own entry must have a non-empty decoded name and all four sums.
        if (!Decode(own.attribute("name").value(), o.first) || o.first.empty() ||
            !GetSum(own, "", o.second))
            return bad("an entry of the join's own");
        records.own.push_back(std::move(o));
    }
    for (const pugi::xml_node b : root.children("book")) {
        RecordedBook book;
        book.folder = b.attribute("folder").value();
        book.keySource = b.attribute("key-source").value();
        // The folder may not hold '/', since each entry's `at` is checked to start with the folder
        // and one '/'.
        if (!Decode(b.attribute("file").value(), book.file) || book.folder.empty() ||
            book.folder.find('/') != std::string::npos)
            return bad("a book's file or folder");
        for (const pugi::xml_node x : b.children("entry")) {
            RecordedEntry e;
            if (!Decode(x.attribute("name").value(), e.name) || !Number(x, "method", e.method) ||
                !Number(x, "flags", e.flags) || !Number(x, "time", e.dosTime) ||
                !Number(x, "date", e.dosDate) || !Number(x, "crc", e.crc, 16) ||
                !Number(x, "csize", e.compressedSize) || !Number(x, "size", e.size) ||
                !Number(x, "attr", e.externalAttributes))
                return bad("an entry of " + book.folder);
            // `at` must lie inside the book's folder, and if at-crc is present the whole at- sum
            // must be.
            if (x.attribute("at") && (!Decode(x.attribute("at").value(), e.at) ||
                                      e.at.rfind(book.folder + "/", 0) != 0 ||
                                      (x.attribute("at-crc") && !GetSum(x, "at-", e.atSum))))
                return bad("where an entry of " + book.folder + " lives");
            // An entry without at- sums was copied as stored, so its own directory sums describe
            // its place in the joined book.
            if (!x.attribute("at-crc")) e.atSum = {e.crc, e.size, e.compressedSize, e.method};
            e.kept = x.attribute("kept").value();
            e.patch = x.attribute("patch").value();
            e.font = x.attribute("font").value();
            // kept and patch must lie under the records folder; a patch needs `at`, its sums, and
            // a span inside the patch entry's size (offset is checked first, so the subtraction
            // cannot wrap: size 100, offset 60 allows length up to 40); a font needs `at` and one
            // of the two schemes; and each entry must live somewhere.
            if ((!e.kept.empty() && !InRecords(e.kept)) ||
                (!e.patch.empty() &&
                 (!InRecords(e.patch) || e.at.empty() || !GetSum(x, "patch-", e.patchSum) ||
                  !Number(x, "patch-offset", e.patchOffset) ||
                  !Number(x, "patch-length", e.patchLength) ||
                  e.patchOffset > e.patchSum.size ||
                  e.patchLength > e.patchSum.size - e.patchOffset)) ||
                (!e.font.empty() && (e.at.empty() || (e.font != "idpf" && e.font != "adobe"))) ||
                (e.at.empty() && e.kept.empty()))
                return bad("where an entry of " + book.folder + " lives");
            book.entries.push_back(std::move(e));
        }
        records.books.push_back(std::move(book));
    }
    // Records with no book cannot give anything back, so they count as damaged.
    if (records.books.empty()) return bad("no books");
    return records;
}

}  // namespace epubmerge
