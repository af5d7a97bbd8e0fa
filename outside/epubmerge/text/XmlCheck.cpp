#include "XmlCheck.h"

// The one check of well-formedness in the engine, for the documents the join
// writes and for every upgraded EPUB 2 document. libxml2 checks namespaces
// too (pugixml, which reads the package, does not): an unbound prefix is
// caught here, not by a reading system.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "SafeText.h"

namespace epubmerge {
namespace {

// Gives back where the text first holds a byte that is not UTF-8, a
// character XML does not allow, or a reference to one, said with its offset
// (libxml2 would say the line only); "" when it holds none.
std::string CharacterProblem(std::string_view document) {
    char buffer[96];
    for (std::size_t at = 0; at < document.size();) {
        const std::size_t start = at;
        const std::int32_t c = NextCodePoint(document, at);
        if (c < 0) {
            std::snprintf(buffer, sizeof buffer, "a byte that is not UTF-8 at offset %zu", start);
            return buffer;
        }
        if (!XmlAllows(c)) {
            std::snprintf(buffer, sizeof buffer, "the character U+%04X at offset %zu",
                          static_cast<unsigned>(c), start);
            return buffer;
        }
        if (c != '&' || at >= document.size() || document[at] != '#') continue;
        std::size_t p = at + 1;
        const bool hex = p < document.size() && document[p] == 'x';
        if (hex) ++p;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        for (; p < document.size() && document[p] != ';' && digits < 9; ++p, ++digits) {
            const char d = document[p];
            int v = -1;
            if (d >= '0' && d <= '9') v = d - '0';
            if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
            if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
            if (v < 0) break;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        }
        if (digits == 0 || p >= document.size() || document[p] != ';' || value > 0x10FFFF ||
            !XmlAllows(static_cast<std::int32_t>(value))) {
            std::snprintf(buffer, sizeof buffer,
                          "a reference to a character XML does not allow at offset %zu", start);
            return buffer;
        }
    }
    return {};
}

// libxml2 (2.9) looks for a repeated attribute by comparing each with every
// one before it, and each namespace declaration with those before it: an
// element of 200,000 attributes (half a megabyte) took 28 s, 400,000 took
// 118 s. No book's element has more than a few dozen, so one with more than
// this many is reported rather than handed to libxml2.
constexpr std::size_t kMaxAttributes = 256;

// Gives back the index past `end` found from `from`, or the text's end.
std::size_t Past(std::string_view text, std::string_view end, std::size_t from) {
    const std::size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

// Gives back where an element has more attributes than kMaxAttributes; ""
// when none has. Counts '=' outside quotes within each start tag, in one pass.
std::string AttributeCountProblem(std::string_view text) {
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            at = Past(text, "-->", at + 4);
        } else if (rest.starts_with("<![CDATA[")) {
            at = Past(text, "]]>", at + 9);
        } else if (rest.starts_with("<?")) {
            at = Past(text, "?>", at + 2);
        } else if (rest.starts_with("<!")) {
            // A DOCTYPE: its internal subset ends at "]" then ">".
            const std::size_t subset = text.find_first_of("[>", at);
            at = subset != std::string_view::npos && text[subset] == '[' ? Past(text, "]", subset)
                                                                         : subset;
        } else {
            std::size_t count = 0;
            char quote = 0;
            std::size_t i = at + 1;
            for (; i < text.size() && (quote || (text[i] != '>' && text[i] != '<')); ++i) {
                if (quote) {
                    if (text[i] == quote) quote = 0;
                } else if (text[i] == '"' || text[i] == '\'') {
                    quote = text[i];
                } else if (text[i] == '=' && ++count > kMaxAttributes) {
                    return "an element with more than " + std::to_string(kMaxAttributes) +
                           " attributes at offset " + std::to_string(at);
                }
            }
            at = i;
        }
    }
    return {};
}

struct CheckState {
    std::string firstError;
};

void CollectError(void* context, xmlErrorPtr error) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    auto* state = static_cast<CheckState*>(ctxt->_private);
    if (!error || error->level < XML_ERR_ERROR || !state->firstError.empty()) return;
    std::string message = error->message ? error->message : "malformed";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    state->firstError = "line " + std::to_string(error->line) + ": " + message;
}

// libxml2's parse with namespaces, as SAX2 builds trees less the tree: the
// DOCTYPE's own entity declarations are still known, nothing else is kept.
std::string ParseProblem(std::string_view document) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    if (document.size() > static_cast<std::size_t>(INT32_MAX)) return "the document is too large";
    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = nullptr;
    sax.endElementNs = nullptr;
    sax.characters = nullptr;
    sax.ignorableWhitespace = nullptr;
    sax.cdataBlock = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.reference = nullptr;
    sax.externalSubset = nullptr;
    sax.resolveEntity = nullptr;
    sax.setDocumentLocator = nullptr;
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.fatalError = nullptr;
    sax.serror = CollectError;
    // Fed in pieces to the push parser, which lets go of what it has read:
    // read from one buffer, libxml2 stops after 10 MB without a text node
    // ("Huge input lookup") and a 16 MB chapter of attribute-laden tags
    // would be called broken. XML_PARSE_HUGE would lift that, and with it
    // the guard against entities that expand a billion times.
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt) return "the document cannot be read";
    CheckState state;
    ctxt->userData = ctxt;
    ctxt->_private = &state;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0;; at += kPiece) {
        const std::size_t n = at < document.size() ? std::min(kPiece, document.size() - at) : 0;
        const bool last = at + n >= document.size();
        xmlParseChunk(ctxt, document.data() + at, static_cast<int>(n), last ? 1 : 0);
        if (last || ctxt->disableSAX) break;  // disabled: a fatal error
    }
    const bool wellFormed = ctxt->wellFormed && ctxt->nsWellFormed;
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (wellFormed) return {};
    return state.firstError.empty() ? "not well-formed" : state.firstError;
}

}  // namespace

std::string XmlWellFormednessError(std::string_view document) {
    if (std::string problem = CharacterProblem(document); !problem.empty()) return problem;
    if (std::string problem = AttributeCountProblem(document); !problem.empty()) return problem;
    return ParseProblem(document);
}

}  // namespace epubmerge
