#include "BookMetadata.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "SafeText.h"
#include "XmlNodes.h"

namespace epubmerge {

namespace {

using xml::LocalName;

// An attribute by local name: EPUB 2 books write opf:role, opf:file-as, opf:scheme.
std::string OpfAttribute(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n = a.name();
        const auto colon = n.find(':');
        if (colon != std::string_view::npos && n.substr(colon + 1) == name &&
            n.substr(0, colon) != "xml" && n.substr(0, colon) != "xmlns")
            return CollapseSpace(a.value());
    }
    return {};
}

// The default vocabulary of meta properties and of link relations: a term
// outside it is an error in any package, so it is not carried.
const std::set<std::string, std::less<>> kMetaTerms = {"alternate-script",
                                                       "authority",
                                                       "belongs-to-collection",
                                                       "collection-type",
                                                       "display-seq",
                                                       "file-as",
                                                       "group-position",
                                                       "identifier-type",
                                                       "meta-auth",
                                                       "role",
                                                       "source-of",
                                                       "term",
                                                       "title-type"};
const std::set<std::string, std::less<>> kLinkTerms = {
    "marc21xml-record", "mods-record", "onix-record", "record",   "voicing",
    "xml-signature",    "xmp-record",  "acquire",     "alternate"};

// OEB 1.2 packages nest their Dublin Core inside <dc-metadata>; walk those too.
void Collect(const pugi::xml_node& metadata, std::vector<pugi::xml_node>& out, int depth = 0) {
    if (depth > 4) return;  // OEB nests one level; more is a hostile file
    for (pugi::xml_node c = metadata.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const auto name = LocalName(c);
        if (name == "dc-metadata" || name == "x-metadata")
            Collect(c, out, depth + 1);
        else
            out.push_back(c);
    }
}

std::string LangOf(const pugi::xml_node& node) { return node.attribute("xml:lang").value(); }

bool IsAbsoluteUrl(std::string_view href) {
    const auto colon = href.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : href.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// EPUB 2 names an identifier's scheme beside a bare value; a source says it
// in the value ("urn:isbn:9782824707914"), which reading systems link.
std::string AsUrn(const MetaStatement& identifier) {
    const std::string& value = identifier.value;
    const auto scheme = identifier.opf.find("scheme");
    if (scheme == identifier.opf.end() || value.find(':') != std::string::npos) return value;
    std::string lower;
    for (char c : scheme->second)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "uuid" || lower == "isbn") return "urn:" + lower + ":" + value;
    return value;
}

}  // namespace

bool MetaTerm::Is(std::string_view reservedPrefix, std::string_view term) const {
    if (name != term) return false;
    if (reservedPrefix.empty()) return iri.empty();
    const auto it = ReservedPrefixes().find(reservedPrefix);
    return it != ReservedPrefixes().end() && it->second == iri;
}

std::vector<std::string> MetaStatement::Refined(std::string_view term) const {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    if (const auto it = opf.find(std::string(term)); it != opf.end() && !it->second.empty()) {
        out.push_back(it->second);
        seen.insert(it->second);
    }
    for (const auto& r : refinements)
        if (r.property.Is("", term) && !r.value.empty() && seen.insert(r.value).second)
            out.push_back(r.value);
    return out;
}

std::vector<const MetaStatement*> BookMetadata::All(std::string_view element) const {
    std::vector<const MetaStatement*> out;
    for (const auto& s : statements)
        if (s.element == element) out.push_back(&s);
    return out;
}

const PrefixMap& ReservedPrefixes() {
    // The package document's reserved prefixes; msv and prism were reserved
    // by EPUB 3.0.1 only, so they are understood when read but declared when written.
    static const PrefixMap reserved = {
        {"a11y", "http://www.idpf.org/epub/vocab/package/a11y/#"},
        {"dcterms", "http://purl.org/dc/terms/"},
        {"marc", "http://id.loc.gov/vocabulary/"},
        {"media", "http://www.idpf.org/epub/vocab/overlays/#"},
        {"onix", "http://www.editeur.org/ONIX/book/codelists/current.html#"},
        {"rendition", "http://www.idpf.org/vocab/rendition/#"},
        {"schema", "http://schema.org/"},
        {"xsd", "http://www.w3.org/2001/XMLSchema#"}};
    return reserved;
}

PrefixMap ParsePrefixAttribute(std::string_view attribute) {
    PrefixMap out;
    std::vector<std::string> words;
    std::string word;
    for (char c : attribute) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& name = words[i];
        if (name.size() < 2 || name.back() != ':') continue;
        out[name.substr(0, name.size() - 1)] = words[i + 1];
        ++i;
    }
    return out;
}

std::optional<MetaTerm> ResolveTerm(std::string_view text, const PrefixMap& declared,
                                    bool linkRelation) {
    const std::string term = CollapseSpace(text);
    if (term.empty() || term.find(' ') != std::string::npos) return std::nullopt;
    const auto colon = term.find(':');
    if (colon == std::string::npos) {
        const auto& vocabulary = linkRelation ? kLinkTerms : kMetaTerms;
        if (!vocabulary.count(term)) return std::nullopt;
        return MetaTerm{"", "", term};
    }
    const std::string prefix = term.substr(0, colon);
    const std::string name = term.substr(colon + 1);
    if (prefix.empty() || name.empty()) return std::nullopt;
    if (const auto it = declared.find(prefix); it != declared.end())
        return MetaTerm{prefix, it->second, name};
    if (const auto it = ReservedPrefixes().find(prefix); it != ReservedPrefixes().end())
        return MetaTerm{prefix, it->second, name};
    if (prefix == "msv")
        return MetaTerm{prefix, "http://www.idpf.org/epub/vocab/structure/magazine/#", name};
    if (prefix == "prism")
        return MetaTerm{
            prefix, "http://www.prismstandard.org/specifications/3.0/PRISM_CV_Spec_3.0.htm#", name};
    return std::nullopt;
}

BookMetadata ReadBookMetadata(const pugi::xml_node& package) {
    BookMetadata book;
    const PrefixMap declared = ParsePrefixAttribute(package.attribute("prefix").value());
    std::vector<pugi::xml_node> nodes;
    for (pugi::xml_node c = package.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c) == "metadata") Collect(c, nodes);

    std::map<std::string, std::size_t> byId;
    std::vector<pugi::xml_node> refining;
    for (const auto& node : nodes) {
        const auto local = LocalName(node);
        if (local == "link") {
            MetaLink link;
            link.href = CollapseSpace(node.attribute("href").value());
            link.mediaType = CollapseSpace(node.attribute("media-type").value());
            bool known = !node.attribute("refines") && IsAbsoluteUrl(link.href);
            std::string rel = CollapseSpace(node.attribute("rel").value());
            std::size_t start = 0;
            while (known && start < rel.size()) {
                auto end = rel.find(' ', start);
                if (end == std::string::npos) end = rel.size();
                const auto term = ResolveTerm(rel.substr(start, end - start), declared, true);
                if (!term)
                    known = false;
                else
                    link.rel.push_back(*term);
                start = end + 1;
            }
            if (known && !link.rel.empty()) book.links.push_back(std::move(link));
            continue;
        }
        if (local == "meta") {
            if (node.attribute("refines")) {
                refining.push_back(node);
                continue;
            }
            const std::string property = node.attribute("property").value();
            if (property.empty()) {
                const std::string name = CollapseSpace(node.attribute("name").value());
                if (!name.empty())
                    book.namedMetas.push_back({name, node.attribute("content").value()});
                continue;
            }
            const auto term = ResolveTerm(property, declared);
            if (!term) continue;
            MetaStatement s;
            s.element = "meta";
            s.property = *term;
            if (node.attribute("scheme")) {
                s.scheme = ResolveTerm(node.attribute("scheme").value(), declared);
                if (!s.scheme) continue;
            }
            s.value = CollapseSpace(node.child_value());
            s.lang = LangOf(node);
            s.id = node.attribute("id").value();
            if (s.value.empty()) continue;
            if (!s.id.empty()) byId.emplace(s.id, book.statements.size());
            book.statements.push_back(std::move(s));
            continue;
        }
        if (std::string_view(node.name()).find(':') == std::string_view::npos)
            continue;  // Dublin Core elements are always prefixed; anything else is not ours
        MetaStatement s;
        s.element = std::string(local);
        s.value = CollapseSpace(node.child_value());
        if (s.value.empty()) continue;
        s.lang = LangOf(node);
        s.id = node.attribute("id").value();
        for (const char* name : {"role", "file-as", "scheme", "event"}) {
            std::string value = OpfAttribute(node, name);
            if (!value.empty()) s.opf[name] = std::move(value);
        }
        if (!s.id.empty()) byId.emplace(s.id, book.statements.size());
        book.statements.push_back(std::move(s));
    }

    const std::string uid = package.attribute("unique-identifier").value();
    const MetaStatement* identifier = nullptr;
    for (const auto& s : book.statements) {
        if (s.element != "identifier") continue;
        if (!uid.empty() && s.id == uid) {
            identifier = &s;
            break;
        }
        if (!identifier) identifier = &s;
    }
    if (identifier) book.identifier = AsUrn(*identifier);

    // Refinements may come before or after what they refine. One that refines
    // no statement refines an item (the joiner keeps those whose item it
    // keeps); a refinement of a refinement is rare, about the refinement, and
    // dropped with it.
    for (const auto& node : refining) {
        std::string target = CollapseSpace(node.attribute("refines").value());
        if (target.empty() || target[0] != '#') continue;
        const auto it = byId.find(target.substr(1));
        const auto term = ResolveTerm(node.attribute("property").value(), declared);
        if (!term) continue;
        MetaRefinement r;
        r.property = *term;
        if (node.attribute("scheme")) {
            r.scheme = ResolveTerm(node.attribute("scheme").value(), declared);
            if (!r.scheme) continue;
        }
        r.value = CollapseSpace(node.child_value());
        r.lang = LangOf(node);
        if (r.value.empty()) continue;
        if (it != byId.end())
            book.statements[it->second].refinements.push_back(std::move(r));
        else
            book.itemRefinements.push_back({target.substr(1), std::move(r)});
    }
    return book;
}

}  // namespace epubmerge
