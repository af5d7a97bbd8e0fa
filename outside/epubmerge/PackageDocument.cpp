/*
 * Reads an EPUB container document and its OPF package document into plain structs using pugixml.
 * parseContainerRootfile picks the package path, and parseContainerExtras lists further renditions
 * and container links. parsePackageDocument fills a PackageDocument from the metadata, manifest,
 * spine, guide and bindings. It throws MergeError when the package cannot be used and appends to
 * warnings for each manifest item it drops. The helpers hasWord, withoutWord and collapseSpace
 * treat attribute values as whitespace-separated word lists and normalise text.
 */
#include "PackageDocument.h"

#include <cstring>
#include <pugixml.hpp>

#include "XmlNodes.h"
#include <sstream>

namespace epubmerge {
namespace {

using xml::Child;
using xml::Children;
using xml::LocalName;


// An attribute by local name: EPUB 2 books write opf:role, opf:file-as, opf:scheme.
std::string attr(const pugi::xml_node& node, std::string_view name) {
    // Attributes are checked in document order, and the first one whose full name equals name, or
    // whose part after the colon does, is returned. So for "role" both role and opf:role match,
    // while xml:lang never stands in for lang. An element with no match gives an empty string.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n = a.name();
        if (n == name) return a.value();
        const auto colon = n.find(':');
        if (colon != std::string_view::npos && n.substr(colon + 1) == name &&
            n.substr(0, colon) != "xml")
            return a.value();
    }
    return {};
}

// Uses the element's first text child, with runs of whitespace collapsed to single spaces and
// trimmed at both ends.
std::string textOf(const pugi::xml_node& node) { return collapseSpace(node.child_value()); }

// OEB 1.2 packages nest their Dublin Core inside <dc-metadata>; walk those too.
void collectMetadata(const pugi::xml_node& metadata, std::vector<pugi::xml_node>& out,
                     int depth = 0) {
    if (depth > 4) return;  // OEB nests one level; more is a hostile file
    for (pugi::xml_node c = metadata.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const auto name = LocalName(c);
        // Wrapper elements are flattened: their children go into out in document order and the
        // wrapper itself never does, so callers see OEB and OPF metadata the same way.
        if (name == "dc-metadata" || name == "x-metadata")
            collectMetadata(c, out, depth + 1);
        else
            out.push_back(c);
    }
}

}  // namespace

// Splits list on whitespace and compares whole words only, so "cover-image nav" has "nav" but not
// "cover".
bool hasWord(std::string_view list, std::string_view word) {
    std::istringstream in{std::string(list)};
    std::string w;
    while (in >> w)
        if (w == word) return true;
    return false;
}

// Rebuilds the list without any copy of word, joined by single spaces: "a  nav\tb nav" without
// "nav" gives "a b".
std::string withoutWord(std::string_view list, std::string_view word) {
    std::istringstream in{std::string(list)};
    std::string w, out;
    while (in >> w) {
        if (w == word) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// Only space, tab, CR and LF count as whitespace; leading and trailing runs are dropped and each
// inner run becomes one space. Example: "  a \n b  " gives "a b".
std::string collapseSpace(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // A pending space is remembered only once some text exists, so leading whitespace
            // never emits one; trailing whitespace sets it, but nothing follows to emit it.
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

// Linear search over the manifest. With duplicate ids the first item wins, and an unknown id gives
// nullptr.
const ManifestItem* PackageDocument::item(std::string_view id) const {
    for (const auto& i : manifest)
        if (i.id == id) return &i;
    return nullptr;
}

std::string parseContainerRootfile(std::string_view xml) {
    pugi::xml_document doc;
    // A container that does not parse yields an empty path, as does one whose rootfiles all lack
    // full-path.
    if (!doc.load_buffer(xml.data(), xml.size())) return {};
    pugi::xml_node rootfiles = Child(Child(doc, "container"), "rootfiles");
    // Several rootfiles mean several renditions (the IDPF WCAG sample has a text
    // and a braille one); readers that do not choose take the first, and so do we.
    for (pugi::xml_node rf : Children(rootfiles, "rootfile")) {
        const std::string path = attr(rf, "full-path");
        if (!path.empty()) return path;
    }
    return {};
}

ContainerExtras parseContainerExtras(std::string_view xml) {
    ContainerExtras extras;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return extras;
    const pugi::xml_node container = Child(doc, "container");
    // The first rootfile with a path is the one parseContainerRootfile picks, so it is skipped.
    // Later ones become renditions only when typed as OPF packages and resolving to a path inside
    // the book.
    bool first = true;
    for (pugi::xml_node rf : Children(Child(container, "rootfiles"), "rootfile")) {
        const std::string path = attr(rf, "full-path");
        if (path.empty()) continue;
        if (!first && attr(rf, "media-type") == "application/oebps-package+xml")
            if (const auto link = resolveHref("", path); link && !link->external)
                extras.renditions.push_back(link->path);
        first = false;
    }
    // Paths in the container are relative to the container's root.
    for (pugi::xml_node l : Children(Child(container, "links"), "link"))
        if (const auto link = resolveHref("", attr(l, "href")); link && !link->external)
            extras.links.push_back(link->path);
    return extras;
}

PackageDocument parsePackageDocument(std::string_view xml, const std::string& entry,
                                     const std::string& book, Warnings& warnings) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    // Unparsable XML throws with pugixml's description and the byte offset where parsing stopped;
    // a missing package, manifest or spine element throws as well.
    if (!parsed)
        throw MergeError(
            ErrorCode::BadPackageDocument, book, entry,
            std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
    const pugi::xml_node package = Child(doc, "package");
    if (!package)
        throw MergeError(ErrorCode::BadPackageDocument, book, entry, "no <package> element");
    const pugi::xml_node manifest = Child(package, "manifest");
    if (!manifest)
        throw MergeError(ErrorCode::BadPackageDocument, book, entry, "no <manifest> element");
    const pugi::xml_node spine = Child(package, "spine");
    if (!spine) throw MergeError(ErrorCode::BadPackageDocument, book, entry, "no <spine> element");

    PackageDocument pkg;
    pkg.entry = entry;
    const std::string version = package.attribute("version").value();
    // Any version starting with a digit 3 to 9 counts as EPUB 3, and anything else counts as 2. So
    // "3.0" gives 3, and "2.0" or no attribute gives 2.
    pkg.majorVersion = (!version.empty() && version[0] >= '3' && version[0] <= '9') ? 3 : 2;

    std::vector<pugi::xml_node> meta;
    collectMetadata(Child(package, "metadata"), meta);

    // Refinements first, so creators and titles can find their role and type.
    std::map<std::string, std::map<std::string, std::string>> refinements;
    for (const auto& m : meta) {
        if (LocalName(m) != "meta") continue;
        std::string refines = m.attribute("refines").value();
        const std::string property = m.attribute("property").value();
        if (refines.empty() || property.empty()) continue;
        if (refines[0] == '#') refines.erase(0, 1);
        refinements[refines].emplace(property, textOf(m));
        pkg.itemMetas.push_back({refines, property, m.attribute("scheme").value(), textOf(m)});
    }

    const std::string uidRef = package.attribute("unique-identifier").value();
    std::string firstIdentifier;
    std::string firstTitle, mainTitle;
    for (const auto& m : meta) {
        const auto name = LocalName(m);
        if (name == "identifier") {
            const std::string value = collapseSpace(m.child_value());
            if (firstIdentifier.empty()) firstIdentifier = value;
            // The identifier whose id matches the package's unique-identifier wins; the first
            // identifier is the fallback applied after the loop.
            if (!uidRef.empty() && uidRef == m.attribute("id").value())
                pkg.uniqueIdentifier = value;
        } else if (name == "title") {
            const std::string value = textOf(m);
            if (value.empty()) continue;
            if (firstTitle.empty()) firstTitle = value;
            // A title refined with title-type main takes precedence; otherwise the first non-empty
            // title is used after the loop.
            const auto r = refinements.find(m.attribute("id").value());
            if (mainTitle.empty() && r != refinements.end() && r->second.count("title-type") &&
                r->second.at("title-type") == "main")
                mainTitle = value;
        } else if (name == "creator") {
            Creator c;
            c.name = textOf(m);
            if (c.name.empty()) continue;
            // The opf:role and opf:file-as attributes come first; refinements only fill what they
            // left empty.
            c.role = attr(m, "role");
            c.fileAs = attr(m, "file-as");
            const auto r = refinements.find(m.attribute("id").value());
            if (r != refinements.end()) {
                if (c.role.empty() && r->second.count("role")) c.role = r->second.at("role");
                if (c.fileAs.empty() && r->second.count("file-as"))
                    c.fileAs = r->second.at("file-as");
            }
            pkg.creators.push_back(c);
        } else if (name == "language") {
            const std::string value = textOf(m);
            if (!value.empty()) pkg.languages.push_back(value);
        } else if (name == "meta") {
            const std::string metaName = m.attribute("name").value();
            // A meta named cover gives the cover through its content attribute, which is taken as
            // a manifest id.
            if (metaName == "cover")
                pkg.coverItemId = collapseSpace(m.attribute("content").value());
            const std::string property = m.attribute("property").value();
            // Only metas that refine nothing and have a property are global. rendition: properties
            // are also stored with the 10-character prefix stripped, so rendition:layout lands
            // under layout, and a later one overwrites an earlier one.
            if (!m.attribute("refines") && !property.empty()) {
                pkg.globalMetas.emplace(property, textOf(m));
                if (property.rfind("rendition:", 0) == 0)
                    pkg.rendition[property.substr(10)] = textOf(m);
            }
        }
    }
    if (pkg.uniqueIdentifier.empty()) pkg.uniqueIdentifier = firstIdentifier;
    pkg.title = mainTitle.empty() ? firstTitle : mainTitle;

    // Manifest items are read after metadata, so in EPUB 3 a cover-image property overrides the
    // cover meta; with several cover-image items, the last one wins.
    for (const pugi::xml_node& i : Children(manifest, "item")) {
        ManifestItem item;
        item.id = i.attribute("id").value();
        const std::string href = i.attribute("href").value();
        item.mediaType = collapseSpace(i.attribute("media-type").value());
        item.properties = collapseSpace(i.attribute("properties").value());
        item.fallback = i.attribute("fallback").value();
        item.mediaOverlay = i.attribute("media-overlay").value();
        // Items without id or href, and items whose href resolveHref rejects, are dropped with a
        // warning rather than failing the book.
        if (item.id.empty() || href.empty()) {
            warnings.emplace_back(ErrorCode::MissingResource, book, entry,
                                  "manifest item without id or href: \"" + item.id + "\"");
            continue;
        }
        // href is resolved against the package entry's own path.
        const auto link = resolveHref(entry, href);
        if (!link) {
            warnings.emplace_back(
                ErrorCode::UnsafeEntryName, book, entry,
                "manifest item \"" + item.id + "\" points outside the book: " + href);
            continue;
        }
        item.link = *link;
        if (hasWord(item.properties, "cover-image") && pkg.majorVersion >= 3)
            pkg.coverItemId = item.id;
        pkg.manifest.push_back(std::move(item));
    }

    pkg.spineToc = spine.attribute("toc").value();
    pkg.pageProgression = spine.attribute("page-progression-direction").value();
    // Spine idrefs are kept as written; nothing here checks them against the manifest.
    for (const pugi::xml_node& r : Children(spine, "itemref")) {
        SpineItem s;
        s.idref = r.attribute("idref").value();
        s.id = r.attribute("id").value();
        s.properties = collapseSpace(r.attribute("properties").value());
        // Any value other than exactly "no", including a missing attribute, leaves the itemref
        // linear.
        s.linear = std::string_view(r.attribute("linear").value()) != "no";
        pkg.spine.push_back(std::move(s));
    }

    for (const pugi::xml_node& r : Children(Child(package, "guide"), "reference")) {
        const auto link = resolveHref(entry, r.attribute("href").value());
        // Guide references that do not resolve, or that point outside the book, are skipped
        // without a warning.
        if (!link || link->external) continue;
        pkg.guide.push_back({r.attribute("type").value(), r.attribute("title").value(), *link});
    }
    for (const pugi::xml_node& b : Children(Child(package, "bindings"), "mediaType"))
        pkg.bindings.emplace_back(b.attribute("media-type").value(),
                                  b.attribute("handler").value());
    return pkg;
}

}  // namespace epubmerge
