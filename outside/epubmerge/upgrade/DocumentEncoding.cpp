#include "DocumentEncoding.h"

#include <iconv.h>

#include <cerrno>

#include "Epub2Upgrade.h"
#include "SafeText.h"
#include "XhtmlTokens.h"

namespace epubmerge {

using namespace xhtml;

namespace {

// Where the XML declaration names the encoding: [valueStart, valueEnd) of
// `text`, npos when there is no declaration or it names none. Only a real
// declaration counts: "<?xml" then white space, at the very start (a
// leading <?xml-stylesheet ... encoding="..."?> once relabelled a book).
bool FindDeclaredEncoding(std::string_view text, std::size_t& valueStart, std::size_t& valueEnd) {
    valueStart = valueEnd = std::string_view::npos;
    if (!StartsWith(text, 0, "<?xml") || text.size() < 6 || !IsSpace(text[5])) return false;
    const std::size_t close = text.find("?>");
    if (close == std::string_view::npos) return false;
    const std::string_view decl = text.substr(0, close);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return false;
    at += 8;
    while (at < decl.size() && (IsSpace(decl[at]) || decl[at] == '=')) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return false;
    const std::size_t end = decl.find(decl[at], at + 1);
    if (end == std::string_view::npos) return false;
    valueStart = at + 1;
    valueEnd = end;
    return true;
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

bool IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// The charset a <meta> of the head names ("<meta charset>" or the
// Content-Type's "charset="), lower-cased; empty when none does.
std::string MetaCharset(std::string_view text) {
    const std::size_t head = HeadLength(text);
    for (std::size_t at = text.find('<'); at < head; at = text.find('<', at + 1)) {
        if (const std::size_t end = SkipMarkup(text, at)) {
            at = end - 1;
            continue;
        }
        StartTag tag;
        if (!StartsWithNoCase(text, at, "<meta") ||
            ParseStartTag(text, at, tag) == std::string_view::npos)
            continue;
        if (const Attribute* charset = tag.FindNoCase("charset"))
            return Lower(Trim(Decode(charset->value)));
        const Attribute* content = tag.FindNoCase("content");
        const std::string value = content ? Lower(Decode(content->value)) : std::string();
        if (const std::size_t c = value.find("charset="); c != std::string::npos) {
            std::size_t e = c + 8;
            while (e < value.size() && !IsSpace(value[e]) && value[e] != ';' && value[e] != '"')
                ++e;
            return value.substr(c + 8, e - c - 8);
        }
    }
    return {};
}

bool IsUtf8Name(std::string_view encoding) { return encoding == "utf-8" || encoding == "utf8"; }

// Makes the XML declaration, if it names an encoding, name UTF-8.
void LabelUtf8(std::string& text) {
    std::size_t valueStart, valueEnd;
    if (FindDeclaredEncoding(text, valueStart, valueEnd) &&
        !IsUtf8Name(Lower(std::string_view(text).substr(valueStart, valueEnd - valueStart))))
        text.replace(valueStart, valueEnd - valueStart, "utf-8");
}

}  // namespace

// A byte order mark decides the encoding, as XML says, and goes; else the
// XML declaration does; else, where XML would want UTF-8 and the bytes are
// not, a charset <meta> (as a reading system's HTML parser would read it).
bool DocumentToUtf8(std::string_view document, std::string& out) {
    const char* bom = nullptr;
    std::size_t bomLength = 2;
    if (StartsWith(document, 0, "\xEF\xBB\xBF"))
        bom = "UTF-8", bomLength = 3;
    else if (StartsWith(document, 0, "\xFE\xFF"))
        bom = "UTF-16BE";
    else if (StartsWith(document, 0, "\xFF\xFE"))
        bom = "UTF-16LE";
    if (bom) {
        if (std::string_view(bom) == "UTF-8")
            out.assign(document.substr(bomLength));
        else if (!Convert(document.substr(bomLength), bom, out))
            return false;
        LabelUtf8(out);
        return true;
    }
    std::size_t valueStart, valueEnd;
    std::string encoding;
    if (FindDeclaredEncoding(document, valueStart, valueEnd))
        encoding = Lower(document.substr(valueStart, valueEnd - valueStart));
    else if (!IsUtf8(document))
        encoding = MetaCharset(document);
    // UTF-16 without a byte order mark in a zip of XHTML is a wrong label on
    // 8-bit text; the bytes are read as UTF-8 like a reading system does.
    const bool asUtf8 = encoding.empty() || IsUtf8Name(encoding) ||
                        encoding.rfind("utf-16", 0) == 0 || encoding == "us-ascii" ||
                        encoding == "ascii";
    if (asUtf8)
        out.assign(document);
    else if (!Convert(document, encoding.c_str(), out))
        return false;
    LabelUtf8(out);
    return true;
}

}  // namespace epubmerge
