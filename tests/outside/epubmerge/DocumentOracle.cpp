/*
 * Judges whether an upgraded XHTML document still shows and links to what the original did, using
 * libxml2 rather than the engine's own parser. Both documents first have their HTML named entity
 * references rewritten as numeric ones. They are then parsed and walked into a DocumentContent of
 * collapsed text, link targets, ids and names. UpgradeProblem compares the two results and names
 * the first difference.
 */
#include "DocumentOracle.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <regex>

#include "XmlCheck.h"

namespace oracle {
namespace {

// HTML's named references that the document does not declare itself become
// character references, which every XML parser reads the same way.
std::string WithHtmlEntitiesAsNumbers(std::string_view document) {
    std::set<std::string> declared;
    const std::string text(document);
    // Only general entities count. A parameter entity, written "<!ENTITY % x", does not match,
    // because the captured name may not start with %.
    static const std::regex kDeclaration("<!ENTITY\\s+([^\\s%]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), kDeclaration), end; it != end; ++it)
        declared.insert((*it)[1]);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string::npos) break;
        const std::size_t semi = text.find(';', amp);
        out.append(text, i, amp - i);
        i = amp + 1;
        // With no ';' within 64 bytes, the '&' is copied alone and scanning resumes right after
        // it. The text that follows is copied unchanged by a later append.
        if (semi == std::string::npos || semi - amp > 64) {
            out += '&';
            continue;
        }
        const std::string name = text.substr(amp + 1, semi - amp - 1);
        // The five XML predefined names and any name the DOCTYPE declares are left for the parser.
        // Anything else is looked up in libxml2's HTML table, and what the table does not know
        // stays as written.
        const htmlEntityDesc* known =
            declared.count(name) || name == "amp" || name == "lt" || name == "gt" ||
                    name == "quot" || name == "apos"
                ? nullptr
                : htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
        if (!known) {
            out += '&';
            continue;
        }
        // For example, "&nbsp;" becomes "&#160;".
        out += "&#" + std::to_string(known->value) + ";";
        i = semi + 1;
    }
    out.append(text, i, std::string::npos);
    return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string LocalName(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

void Walk(const xmlNode* node, bool inHead, DocumentContent& content) {
    for (const xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            for (const char* c = reinterpret_cast<const char*>(n->content); c && *c; ++c) {
                // Each run of white space becomes one space, even a run that spans several text
                // nodes. No space is added at the very start, and ContentOf trims the last one.
                if (!IsSpace(*c))
                    content.text += *c;
                else if (!content.text.empty() && content.text.back() != ' ')
                    content.text += ' ';
            }
        } else if (n->type == XML_ELEMENT_NODE) {
            const std::string name = LocalName(n);
            for (const xmlAttr* a = n->properties; a; a = a->next) {
                std::unique_ptr<xmlChar, decltype(xmlFree)> v(
                    xmlNodeListGetString(n->doc, a->children, 1), xmlFree);
                const std::string attribute = reinterpret_cast<const char*>(a->name);
                const std::string value = v ? reinterpret_cast<const char*>(v.get()) : "";
                const bool xmlNs = a->ns && xmlStrEqual(a->ns->prefix, BAD_CAST "xml");
                // Attributes match by local name, so xlink:href counts as a link. An id counts
                // only unprefixed or as xml:id, and a name only unprefixed on a and img.
                if (attribute == "href" || attribute == "src")
                    content.links.push_back(value);
                else if (attribute == "id" && (!a->ns || xmlNs))
                    content.ids.insert(value);
                else if (attribute == "name" && !a->ns && (name == "a" || name == "img"))
                    content.names.insert(value);
            }
            // Neither the head's title nor its style rules are shown in the
            // page (the upgrade writes rules of its own there).
            if (inHead && (name == "title" || name == "style")) continue;
            // inHead is true only for the head's direct children, so only a title or style placed
            // right in the head is skipped. Its attributes were still read above.
            Walk(n->children, name == "head", content);
        } else if (n->type == XML_ENTITY_REF_NODE) {
            Walk(n->children, inHead, content);
        }
    }
}

}  // namespace

DocumentContent ContentOf(std::string_view document, bool& ok) {
    const std::string prepared = WithHtmlEntitiesAsNumbers(document);
    // NOENT substitutes declared entities, NONET keeps libxml2 from fetching external DTDs, and
    // the last two flags keep parse messages out of the test output.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(prepared.data(), static_cast<int>(prepared.size()), nullptr, nullptr,
                      XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    DocumentContent content;
    ok = doc && xmlDocGetRootElement(doc.get());
    if (!ok) return content;
    Walk(xmlDocGetRootElement(doc.get()), false, content);
    while (!content.text.empty() && content.text.back() == ' ') content.text.pop_back();
    return content;
}

std::string UpgradeProblem(std::string_view input, std::string_view output) {
    if (const std::string problem = epubmerge::XmlWellFormednessError(output); !problem.empty())
        return "not well-formed: " + problem;
    bool inputOk = false, outputOk = false;
    const DocumentContent before = ContentOf(input, inputOk), after = ContentOf(output, outputOk);
    if (!inputOk || !outputOk)
        return "libxml2 cannot read the " + std::string(inputOk ? "output" : "input");
    if (after.text != before.text) {
        std::size_t at = 0;
        while (at < before.text.size() && at < after.text.size() &&
               before.text[at] == after.text[at])
            ++at;
        // The context starts 20 characters before the first difference and runs for 60. A
        // difference at 100 shows characters 80 to 139 of both texts.
        const std::size_t from = at > 20 ? at - 20 : 0;
        return "text differs at " + std::to_string(at) + ": \"" + before.text.substr(from, 60) +
               "\" became \"" + after.text.substr(from, 60) + "\"";
    }
    if (after.links != before.links) return "link targets differ";
    for (const auto& id : before.ids)
        if (!after.ids.count(id)) return "id lost: " + id;
    // A new id passes only if the input had the same value as an a or img name.
    for (const auto& id : after.ids)
        if (!before.ids.count(id) && !before.names.count(id)) return "id made up: " + id;
    for (const auto& link : before.links) {
        // A bare "#" and links to other documents are not checked here. Only same-document
        // fragments whose target existed must still find an id.
        if (link.size() < 2 || link[0] != '#') continue;
        const std::string target = link.substr(1);
        if ((before.ids.count(target) || before.names.count(target)) && !after.ids.count(target))
            return "link no longer leads anywhere: " + link;
    }
    return {};
}

}  // namespace oracle
