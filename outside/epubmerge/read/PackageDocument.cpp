#include "PackageDocument.h"

#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "SafeText.h"
#include "XmlNodes.h"

namespace epubmerge {
namespace {

using xml::Child;
using xml::Children;
using xml::LocalName;

// An attribute by local name: EPUB 2 books write opf:role, opf:file-as, opf:scheme.
std::string Attr(const pugi::xml_node& node, std::string_view name) {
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

std::string TextOf(const pugi::xml_node& node) { return CollapseSpace(node.child_value()); }

// OEB 1.2 packages nest their Dublin Core inside <dc-metadata>; walk those too.
void CollectMetadata(const pugi::xml_node& metadata, std::vector<pugi::xml_node>& out,
                     int depth = 0) {
    if (depth > 4) return;  // OEB nests one level; more is a hostile file
    for (pugi::xml_node c = metadata.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const auto name = LocalName(c);
        if (name == "dc-metadata" || name == "x-metadata")
            CollectMetadata(c, out, depth + 1);
        else
            out.push_back(c);
    }
}

// Refinements by the id they refine: property -> value, the first of each.
using Refinements = std::map<std::string, std::map<std::string, std::string>>;

// Refinements first, so creators and titles can find their role and type;
// each is also kept as an item meta, to be carried with its item.
Refinements ReadRefinements(const std::vector<pugi::xml_node>& meta, PackageDocument& pkg) {
    Refinements refinements;
    for (const auto& m : meta) {
        if (LocalName(m) != "meta") continue;
        std::string refines = m.attribute("refines").value();
        const std::string property = m.attribute("property").value();
        if (refines.empty() || property.empty()) continue;
        if (refines[0] == '#') refines.erase(0, 1);
        refinements[refines].emplace(property, TextOf(m));
        pkg.itemMetas.push_back({refines, property, m.attribute("scheme").value(), TextOf(m)});
    }
    return refinements;
}

// Gives back the refinement `property` of the element with id `id`, or "".
std::string RefinementOf(const Refinements& refinements, const char* id, const char* property) {
    const auto r = refinements.find(id);
    if (r == refinements.end()) return {};
    const auto p = r->second.find(property);
    return p == r->second.end() ? std::string() : p->second;
}

// EPUB 2 says role and sort form in opf: attributes, EPUB 3 in refinements;
// the attribute wins when a book has both.
void ReadCreator(const pugi::xml_node& m, const Refinements& refinements, PackageDocument& pkg) {
    Creator c;
    c.name = TextOf(m);
    if (c.name.empty()) return;
    c.role = Attr(m, "role");
    c.fileAs = Attr(m, "file-as");
    if (c.role.empty()) c.role = RefinementOf(refinements, m.attribute("id").value(), "role");
    if (c.fileAs.empty())
        c.fileAs = RefinementOf(refinements, m.attribute("id").value(), "file-as");
    pkg.creators.push_back(c);
}

// <meta name="cover"> (EPUB 2) and <meta property> of the whole book.
void ReadMeta(const pugi::xml_node& m, PackageDocument& pkg) {
    const std::string metaName = m.attribute("name").value();
    if (metaName == "cover") pkg.coverItemId = CollapseSpace(m.attribute("content").value());
    const std::string property = m.attribute("property").value();
    if (!m.attribute("refines") && !property.empty()) {
        pkg.globalMetas.emplace(property, TextOf(m));
        if (property.rfind("rendition:", 0) == 0) pkg.rendition[property.substr(10)] = TextOf(m);
    }
}

void ReadMetadata(const pugi::xml_node& package, PackageDocument& pkg) {
    std::vector<pugi::xml_node> meta;
    CollectMetadata(Child(package, "metadata"), meta);
    const Refinements refinements = ReadRefinements(meta, pkg);

    const std::string uidRef = package.attribute("unique-identifier").value();
    std::string firstIdentifier;
    std::string firstTitle, mainTitle;
    for (const auto& m : meta) {
        const auto name = LocalName(m);
        if (name == "identifier") {
            const std::string value = CollapseSpace(m.child_value());
            if (firstIdentifier.empty()) firstIdentifier = value;
            if (!uidRef.empty() && uidRef == m.attribute("id").value())
                pkg.uniqueIdentifier = value;
        } else if (name == "title") {
            const std::string value = TextOf(m);
            if (value.empty()) continue;
            if (firstTitle.empty()) firstTitle = value;
            if (mainTitle.empty() &&
                RefinementOf(refinements, m.attribute("id").value(), "title-type") == "main")
                mainTitle = value;
        } else if (name == "creator") {
            ReadCreator(m, refinements, pkg);
        } else if (name == "language") {
            const std::string value = TextOf(m);
            if (!value.empty()) pkg.languages.push_back(value);
        } else if (name == "meta") {
            ReadMeta(m, pkg);
        }
    }
    if (pkg.uniqueIdentifier.empty()) pkg.uniqueIdentifier = firstIdentifier;
    pkg.title = mainTitle.empty() ? firstTitle : mainTitle;
    pkg.metadata = ReadBookMetadata(package);
}

// Items without id or href, or whose href leaves the book, are left out with a warning.
void ReadManifest(const pugi::xml_node& manifest, const std::string& book, PackageDocument& pkg,
                  Warnings& warnings) {
    for (const pugi::xml_node& i : Children(manifest, "item")) {
        ManifestItem item;
        item.id = i.attribute("id").value();
        const std::string href = i.attribute("href").value();
        item.mediaType = CollapseSpace(i.attribute("media-type").value());
        item.properties = CollapseSpace(i.attribute("properties").value());
        item.fallback = i.attribute("fallback").value();
        item.mediaOverlay = i.attribute("media-overlay").value();
        if (item.id.empty() || href.empty()) {
            warnings.emplace_back(ErrorCode::MissingResource, book, pkg.entry,
                                  "manifest item without id or href: \"" + item.id + "\"");
            continue;
        }
        const auto link = ResolveHref(pkg.entry, href);
        if (!link) {
            warnings.emplace_back(
                ErrorCode::UnsafeEntryName, book, pkg.entry,
                "manifest item \"" + item.id + "\" points outside the book: " + href);
            continue;
        }
        item.link = *link;
        if (HasWord(item.properties, "cover-image") && pkg.majorVersion >= 3)
            pkg.coverItemId = item.id;
        pkg.manifest.push_back(std::move(item));
    }
}

void ReadSpine(const pugi::xml_node& spine, PackageDocument& pkg) {
    pkg.spineToc = spine.attribute("toc").value();
    pkg.pageProgression = spine.attribute("page-progression-direction").value();
    for (const pugi::xml_node& r : Children(spine, "itemref")) {
        SpineItem s;
        s.idref = r.attribute("idref").value();
        s.id = r.attribute("id").value();
        s.properties = CollapseSpace(r.attribute("properties").value());
        s.linear = std::string_view(r.attribute("linear").value()) != "no";
        pkg.spine.push_back(std::move(s));
    }
}

void ReadGuideAndBindings(const pugi::xml_node& package, PackageDocument& pkg) {
    for (const pugi::xml_node& r : Children(Child(package, "guide"), "reference")) {
        const auto link = ResolveHref(pkg.entry, r.attribute("href").value());
        if (!link || link->external) continue;
        pkg.guide.push_back({r.attribute("type").value(), r.attribute("title").value(), *link});
    }
    for (const pugi::xml_node& b : Children(Child(package, "bindings"), "mediaType"))
        pkg.bindings.emplace_back(b.attribute("media-type").value(),
                                  b.attribute("handler").value());
}

}  // namespace

bool HasWord(std::string_view list, std::string_view word) {
    std::istringstream in{std::string(list)};
    std::string w;
    while (in >> w)
        if (w == word) return true;
    return false;
}

std::string WithoutWord(std::string_view list, std::string_view word) {
    std::istringstream in{std::string(list)};
    std::string w, out;
    while (in >> w) {
        if (w == word) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

const ManifestItem* PackageDocument::Item(std::string_view id) const {
    for (const auto& i : manifest)
        if (i.id == id) return &i;
    return nullptr;
}

std::string ParseContainerRootfile(std::string_view xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return {};
    CleanXmlDocument(doc);
    pugi::xml_node rootfiles = Child(Child(doc, "container"), "rootfiles");
    // Several rootfiles mean several renditions (the IDPF WCAG sample has a text
    // and a braille one); readers that do not choose take the first, and so do we.
    for (pugi::xml_node rf : Children(rootfiles, "rootfile")) {
        const std::string path = Attr(rf, "full-path");
        if (!path.empty()) return path;
    }
    return {};
}

ContainerExtras ParseContainerExtras(std::string_view xml) {
    ContainerExtras extras;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return extras;
    CleanXmlDocument(doc);
    const pugi::xml_node container = Child(doc, "container");
    bool first = true;
    for (pugi::xml_node rf : Children(Child(container, "rootfiles"), "rootfile")) {
        const std::string path = Attr(rf, "full-path");
        if (path.empty()) continue;
        if (!first && Attr(rf, "media-type") == "application/oebps-package+xml")
            if (const auto link = ResolveHref("", path); link && !link->external)
                extras.renditions.push_back(link->path);
        first = false;
    }
    // Paths in the container are relative to the container's root.
    for (pugi::xml_node l : Children(Child(container, "links"), "link"))
        if (const auto link = ResolveHref("", Attr(l, "href")); link && !link->external)
            extras.links.push_back(link->path);
    return extras;
}

PackageDocument ParsePackageDocument(std::string_view xml, const std::string& entry,
                                     const std::string& book, Warnings& warnings) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed)
        throw MergeError(
            ErrorCode::BadPackageDocument, book, entry,
            std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset),
            static_cast<std::uint64_t>(parsed.offset));
    // pugixml takes "&#1;" and bytes that are not UTF-8 as they come; carried
    // into the joined package they would leave it not well-formed.
    if (const std::size_t cleaned = CleanXmlDocument(doc))
        warnings.emplace_back(ErrorCode::InvalidText, book, entry,
                              std::to_string(cleaned) + (cleaned == 1 ? " value" : " values"));
    // A missing pugixml node is an empty handle: what a join cannot do without
    // is checked here, once.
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
    pkg.majorVersion = (!version.empty() && version[0] >= '3' && version[0] <= '9') ? 3 : 2;
    ReadMetadata(package, pkg);
    ReadManifest(manifest, book, pkg, warnings);
    ReadSpine(spine, pkg);
    ReadGuideAndBindings(package, pkg);
    return pkg;
}

}  // namespace epubmerge
