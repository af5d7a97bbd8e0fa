#include "DocumentEncoding.h"

#include <iconv.h>

#include <cerrno>

#include "XhtmlTokens.h"

namespace epubmerge {

using namespace xhtml;

namespace {

// The document's encoding, as its byte order mark or XML declaration says.
std::string DeclaredEncoding(std::string_view text, std::size_t& declStart, std::size_t& valueStart,
                             std::size_t& valueEnd) {
    declStart = valueStart = valueEnd = std::string_view::npos;
    if (!StartsWith(text, 0, "<?xml")) return {};
    const std::size_t close = text.find("?>");
    if (close == std::string_view::npos) return {};
    declStart = 0;
    const std::string_view decl = text.substr(0, close);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < decl.size() && (IsSpace(decl[at]) || decl[at] == '=')) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
    const std::size_t end = decl.find(decl[at], at + 1);
    if (end == std::string_view::npos) return {};
    valueStart = at + 1;
    valueEnd = end;
    return Lower(decl.substr(at + 1, end - at - 1));
}

bool Convert(std::string_view in, const char* from, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t done = 0;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = out.data() + done;
        std::size_t dstLeft = out.size() - done;
        const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        done = out.size() - dstLeft;
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    out.resize(done);
    return ok;
}

}  // namespace

bool DocumentToUtf8(std::string_view document, std::string& out) {
    std::string_view text = document;
    const char* from = nullptr;
    if (StartsWith(text, 0, "\xFE\xFF"))
        from = "UTF-16BE";
    else if (StartsWith(text, 0, "\xFF\xFE"))
        from = "UTF-16LE";
    if (from) {
        if (!Convert(text.substr(2), from, out)) return false;
    } else {
        out.assign(text);
    }
    std::size_t declStart, valueStart, valueEnd;
    const std::string encoding =
        DeclaredEncoding(StartsWith(out, 0, "\xEF\xBB\xBF") ? std::string_view(out).substr(3)
                                                            : std::string_view(out),
                         declStart, valueStart, valueEnd);
    const std::size_t bom = StartsWith(out, 0, "\xEF\xBB\xBF") ? 3 : 0;
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") return true;
    if (!from && encoding.rfind("utf-16", 0) != 0 && encoding != "us-ascii" &&
        encoding != "ascii") {
        std::string converted;
        if (!Convert(out, encoding.c_str(), converted)) return false;
        out = std::move(converted);
    }
    // UTF-16 without a byte order mark in a zip of XHTML is a wrong label on
    // 8-bit text; the bytes are read as UTF-8 like a reading system does.
    out.replace(bom + valueStart, valueEnd - valueStart, "utf-8");
    return true;
}

}  // namespace epubmerge
