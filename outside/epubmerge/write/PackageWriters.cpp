#include "PackageWriters.h"

#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "BookPath.h"
#include "FontObfuscation.h"

namespace epubmerge {
namespace {

// pugixml is told to leave out its own declaration, and a fixed one naming UTF-8 is put in front,
// so every document starts with the same first line.
std::string Save(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + out.str();
}

// An empty value leaves the attribute out entirely instead of writing it as an empty string.
void SetIfNotEmpty(pugi::xml_node node, const char* name, const std::string& value) {
    if (!value.empty()) node.append_attribute(name) = value.c_str();
}

// Gives back the new element, so callers can add attributes to it in the same statement.
pugi::xml_node TextElement(pugi::xml_node parent, const char* name, const std::string& text) {
    pugi::xml_node n = parent.append_child(name);
    n.append_child(pugi::node_pcdata).set_value(text.c_str());
    return n;
}

// Each level becomes one ol. An entry with no href gets a span instead of a link, and its children
// nest inside the same li. epub:type is written only when withTypes is set, which only the
// landmarks list uses.
void WriteNavList(pugi::xml_node parent, const std::vector<NavEntry>& entries, bool withTypes) {
    pugi::xml_node ol = parent.append_child("ol");
    for (const auto& e : entries) {
        pugi::xml_node li = ol.append_child("li");
        pugi::xml_node label = li.append_child(e.href.empty() ? "span" : "a");
        if (!e.href.empty()) label.append_attribute("href") = e.href.c_str();
        if (withTypes && !e.epubType.empty())
            label.append_attribute("epub:type") = e.epubType.c_str();
        label.append_child(pugi::node_pcdata).set_value(e.label.c_str());
        if (!e.children.empty()) WriteNavList(li, e.children, withTypes);
    }
}

// An NCX navPoint must lead somewhere; a grouping heading leads where its first child does.
std::string FirstHref(const NavEntry& e) {
    // Searches depth first, so a heading whose first child has no link takes the first link found
    // further down. An empty result means no descendant has a link at all.
    if (!e.href.empty()) return e.href;
    for (const auto& c : e.children) {
        std::string h = FirstHref(c);
        if (!h.empty()) return h;
    }
    return {};
}

// An empty list has depth 0. One entry with one child gives 1 + (1 + 0) = 2.
int DepthOf(const std::vector<NavEntry>& entries) {
    int depth = 0;
    for (const auto& e : entries) depth = std::max(depth, 1 + DepthOf(e.children));
    return depth;
}

// NCX wants one playOrder per target: two points that lead to the same place
// (a book's entry and its first chapter, often) share theirs.
struct PlayOrder {
    // Keyed by the exact href string, so "a.xhtml" and "a.xhtml#x" count as different targets.
    std::map<std::string, int> byTarget;
    int points = 0;
    int Of(const std::string& href) {
        const auto it = byTarget.find(href);
        if (it != byTarget.end()) return it->second;
        // Numbers run from 1 in the order targets are first met. For hrefs a, a, b the play orders
        // are 1, 1, 2.
        const int next = static_cast<int>(byTarget.size()) + 1;
        byTarget.emplace(href, next);
        return next;
    }
};

void WriteNavPoints(pugi::xml_node parent, const std::vector<NavEntry>& entries, PlayOrder& order) {
    for (const auto& e : entries) {
        const std::string href = FirstHref(e);
        // Skipping the entry's children as well loses nothing: an empty FirstHref means none of
        // them leads anywhere.
        if (href.empty()) continue;
        pugi::xml_node point = parent.append_child("navPoint");
        // The id counts points, not targets, so it stays unique where playOrder repeats. For the
        // a, a, b case the ids are fb-np1, fb-np2 and fb-np3.
        point.append_attribute("id") = ("fb-np" + std::to_string(++order.points)).c_str();
        point.append_attribute("playOrder") = order.Of(href);
        TextElement(point.append_child("navLabel"), "text", e.label);
        point.append_child("content").append_attribute("src") = href.c_str();
        WriteNavPoints(point, e.children, order);
    }
}

void WriteMetadata(pugi::xml_node package, const JoinedPackage& p, bool epub3,
                   PrefixDeclarations& prefixes) {
    pugi::xml_node metadata = package.append_child("metadata");
    metadata.append_attribute("xmlns:dc") = "http://purl.org/dc/elements/1.1/";
    // The opf prefix is needed only for the opf:event attribute on the EPUB 2 dc:date below.
    if (!epub3) metadata.append_attribute("xmlns:opf") = "http://www.idpf.org/2007/opf";
    // This id is what the package's unique-identifier attribute points to.
    TextElement(metadata, "dc:identifier", p.uniqueIdentifier).append_attribute("id") = "fb-uid";
    TextElement(metadata, "dc:title", p.title);
    for (const auto& language : p.languages) TextElement(metadata, "dc:language", language);
    WriteJoinedMetadata(metadata, p.metadata, epub3, prefixes);
    if (epub3) {
        TextElement(metadata, "meta", p.modified).append_attribute("property") = "dcterms:modified";
        for (const auto& [property, value] : p.globalMetas)
            TextElement(metadata, "meta", value).append_attribute("property") = property.c_str();
    } else {
        // EPUB 2 has no dcterms:modified, so only the first ten characters of the stamp are kept,
        // or all of it when it is shorter.
        pugi::xml_node date = TextElement(metadata, "dc:date", p.modified.substr(0, 10));
        date.append_attribute("opf:event") = "modification";
    }
    // This meta is written for both versions whenever a cover item is known.
    if (!p.coverItemId.empty()) {
        // The EPUB 2 way, which Kindle's converter and older readers still look for.
        pugi::xml_node cover = metadata.append_child("meta");
        cover.append_attribute("name") = "cover";
        cover.append_attribute("content") = p.coverItemId.c_str();
    }
}

void WriteManifest(pugi::xml_node package, const JoinedPackage& p, bool epub3,
                   PrefixDeclarations& prefixes) {
    pugi::xml_node manifest = package.append_child("manifest");
    for (const auto& i : p.manifest) {
        pugi::xml_node item = manifest.append_child("item");
        item.append_attribute("id") = i.id.c_str();
        item.append_attribute("href") = i.href.c_str();
        item.append_attribute("media-type") = i.mediaType.c_str();
        SetIfNotEmpty(item, "fallback", i.fallback);
        if (epub3) {
            // Properties go through the shared declarations, so any prefix they use is declared on
            // the package.
            SetIfNotEmpty(item, "properties", prefixes.Written(i.properties));
            SetIfNotEmpty(item, "media-overlay", i.mediaOverlay);
        }
    }
}

void WriteSpine(pugi::xml_node package, const JoinedPackage& p, bool epub3,
                PrefixDeclarations& prefixes) {
    pugi::xml_node spine = package.append_child("spine");
    // The NCX item is named as the spine's toc in EPUB 3 as well as in EPUB 2.
    spine.append_attribute("toc") = kNcxItemId;
    if (epub3) SetIfNotEmpty(spine, "page-progression-direction", p.pageProgression);
    for (const auto& r : p.spine) {
        pugi::xml_node itemref = spine.append_child("itemref");
        itemref.append_attribute("idref") = r.idref.c_str();
        SetIfNotEmpty(itemref, "id", r.id);
        // Linear is the default, so only a non-linear itemref carries the attribute.
        if (!r.linear) itemref.append_attribute("linear") = "no";
        if (epub3) SetIfNotEmpty(itemref, "properties", prefixes.Written(r.properties));
    }
}

void WriteGuideAndBindings(pugi::xml_node package, const JoinedPackage& p, bool epub3) {
    // The guide is written for both versions when there are references; bindings are written only
    // in EPUB 3.
    if (!p.guide.empty()) {
        pugi::xml_node guide = package.append_child("guide");
        for (const auto& g : p.guide) {
            pugi::xml_node ref = guide.append_child("reference");
            ref.append_attribute("type") = g.type.c_str();
            ref.append_attribute("title") = g.title.c_str();
            ref.append_attribute("href") = g.href.c_str();
        }
    }
    if (epub3 && !p.bindings.empty()) {
        pugi::xml_node bindings = package.append_child("bindings");
        for (const auto& [mediaType, handler] : p.bindings) {
            pugi::xml_node b = bindings.append_child("mediaType");
            b.append_attribute("media-type") = mediaType.c_str();
            b.append_attribute("handler") = handler.c_str();
        }
    }
}

}  // namespace

std::string WriteContainer() {
    pugi::xml_document doc;
    pugi::xml_node container = doc.append_child("container");
    container.append_attribute("version") = "1.0";
    container.append_attribute("xmlns") = "urn:oasis:names:tc:opendocument:xmlns:container";
    pugi::xml_node rootfile = container.append_child("rootfiles").append_child("rootfile");
    // The single rootfile leads to the package entry, wherever that entry is written.
    rootfile.append_attribute("full-path") = kPackageEntry;
    rootfile.append_attribute("media-type") = "application/oebps-package+xml";
    return Save(doc);
}

std::string WriteEncryption(const std::vector<std::string>& obfuscatedEntries) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("encryption");
    root.append_attribute("xmlns") = "urn:oasis:names:tc:opendocument:xmlns:container";
    root.append_attribute("xmlns:enc") = "http://www.w3.org/2001/04/xmlenc#";
    for (const auto& entry : obfuscatedEntries) {
        pugi::xml_node data = root.append_child("enc:EncryptedData");
        data.append_child("enc:EncryptionMethod").append_attribute("Algorithm") =
            kIdpfObfuscationUri;
        data.append_child("enc:CipherData")
            .append_child("enc:CipherReference")
            .append_attribute("URI") = PercentEncodePath(entry).c_str();
    }
    return Save(doc);
}

std::string WritePackageDocument(const JoinedPackage& p) {
    // Any major version of 3 or above is written as "3.0"; everything else is written as "2.0".
    const bool epub3 = p.majorVersion >= 3;
    pugi::xml_document doc;
    pugi::xml_node package = doc.append_child("package");
    package.append_attribute("xmlns") = "http://www.idpf.org/2007/opf";
    package.append_attribute("version") = epub3 ? "3.0" : "2.0";
    package.append_attribute("unique-identifier") = "fb-uid";
    // Metadata, items and itemrefs may each name vocabularies by prefix; the
    // package declares every one they use.
    PrefixDeclarations prefixes;
    // The writers run in the order the package expects its children: metadata, manifest, spine,
    // then guide and bindings.
    WriteMetadata(package, p, epub3, prefixes);
    WriteManifest(package, p, epub3, prefixes);
    WriteSpine(package, p, epub3, prefixes);
    WriteGuideAndBindings(package, p, epub3);
    // The prefix attribute comes last because the prefixes are known only once all the writers
    // above have run. XML gives attribute order no meaning.
    if (const std::string declared = prefixes.Attribute(); !declared.empty())
        package.append_attribute("prefix") = declared.c_str();
    return Save(doc);
}

std::string WriteNavigationDocument(const JoinedPackage& p) {
    pugi::xml_document doc;
    doc.append_child(pugi::node_doctype).set_value("html");
    pugi::xml_node html = doc.append_child("html");
    html.append_attribute("xmlns") = "http://www.w3.org/1999/xhtml";
    html.append_attribute("xmlns:epub") = "http://www.idpf.org/2007/ops";
    // Only the first language names the document's language; with none, no lang attributes are
    // written.
    if (!p.languages.empty()) {
        html.append_attribute("lang") = p.languages.front().c_str();
        html.append_attribute("xml:lang") = p.languages.front().c_str();
    }
    pugi::xml_node head = html.append_child("head");
    head.append_child("meta").append_attribute("charset") = "utf-8";
    TextElement(head, "title", p.title);
    pugi::xml_node body = html.append_child("body");

    // The toc nav is written even when the toc is empty, as a heading and an empty list.
    pugi::xml_node toc = body.append_child("nav");
    toc.append_attribute("epub:type") = "toc";
    toc.append_attribute("id") = "toc";
    TextElement(toc, "h1", p.title);
    WriteNavList(toc, p.toc, false);

    // Landmarks and page lists serve reading systems, not readers: kept hidden.
    auto hiddenNav = [&](const char* type, const char* heading, const auto& entries, bool typed) {
        // Unlike the toc, an empty landmarks or page list leaves no nav at all. Each nav's id
        // equals its epub:type.
        if (entries.empty()) return;
        pugi::xml_node nav = body.append_child("nav");
        nav.append_attribute("epub:type") = type;
        nav.append_attribute("id") = type;
        nav.append_attribute("hidden") = "hidden";
        TextElement(nav, "h2", heading);
        WriteNavList(nav, entries, typed);
    };
    hiddenNav("landmarks", "Landmarks", p.landmarks, true);
    hiddenNav("page-list", "Pages", p.pageList, false);
    return Save(doc);
}

std::string WriteNcx(const JoinedPackage& p) {
    pugi::xml_document doc;
    pugi::xml_node ncx = doc.append_child("ncx");
    ncx.append_attribute("xmlns") = "http://www.daisy.org/z3986/2005/ncx/";
    ncx.append_attribute("version") = "2005-1";
    // As in the navigation document, only the first language is used.
    if (!p.languages.empty()) ncx.append_attribute("xml:lang") = p.languages.front().c_str();
    pugi::xml_node head = ncx.append_child("head");
    auto meta = [&](const char* name, const std::string& content) {
        pugi::xml_node m = head.append_child("meta");
        m.append_attribute("name") = name;
        m.append_attribute("content") = content.c_str();
    };
    meta("dtb:uid", p.uniqueIdentifier);
    // Clamped so that an empty toc still declares a depth of 1 rather than 0.
    meta("dtb:depth", std::to_string(std::max(1, DepthOf(p.toc))));
    // No page counts are declared; both are always written as zero.
    meta("dtb:totalPageCount", "0");
    meta("dtb:maxPageNumber", "0");
    TextElement(ncx.append_child("docTitle"), "text", p.title);
    // One PlayOrder serves the whole navMap, so a target keeps its number across every level of
    // the tree.
    PlayOrder order;
    WriteNavPoints(ncx.append_child("navMap"), p.toc, order);
    return Save(doc);
}

}  // namespace epubmerge
