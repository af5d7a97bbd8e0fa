#include "PackageDocument.h"

#include <cstring>
#include <pugixml.hpp>

#include "SafeText.h"
#include "TextTools.h"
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

// The title-type refinements of a package, by the id they refine: the title
// refined "main" is the book's. Other refinements are read with the metadata
// (BookMetadata); only these are needed here.
std::map<std::string, std::string> TitleTypes(const std::vector<pugi::xml_node>& meta) {
    std::map<std::string, std::string> types;
    for (const auto& m : meta) {
        if (LocalName(m) != "meta" ||
            std::string_view(m.attribute("property").value()) != "title-type")
            continue;
        std::string refines = m.attribute("refines").value();
        if (refines.empty()) continue;
        if (refines[0] == '#') refines.erase(0, 1);
        types.emplace(refines, TextOf(m));
    }
    return types;
}

// <meta name="cover"> (EPUB 2) and the <meta property> of the whole book the
// join reads beside its metadata: layout and media overlay styling.
void ReadMeta(const pugi::xml_node& m, PackageDocument& pkg) {
    const std::string metaName = m.attribute("name").value();
    if (metaName == "cover") pkg.coverItemId = CollapseSpace(m.attribute("content").value());
    const std::string property = m.attribute("property").value();
    if (m.attribute("refines") || property.empty()) return;
    if (property.rfind("rendition:", 0) == 0) pkg.rendition[property.substr(10)] = TextOf(m);
    if (property.rfind("media:", 0) == 0) pkg.mediaMetas.emplace(property, TextOf(m));
}

// Identifier, title, languages, cover and layout: what the join reads of the
// book itself rather than carries into the joined book's metadata.
void ReadIdentity(const pugi::xml_node& package, const std::vector<pugi::xml_node>& meta,
                  PackageDocument& pkg) {
    const std::map<std::string, std::string> titleTypes = TitleTypes(meta);
    const std::string uidRef = package.attribute("unique-identifier").value();
    std::string firstIdentifier, firstTitle, mainTitle;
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
            const auto type = titleTypes.find(m.attribute("id").value());
            if (mainTitle.empty() && type != titleTypes.end() && type->second == "main")
                mainTitle = value;
        } else if (name == "language") {
            const std::string value = TextOf(m);
            if (!value.empty()) pkg.languages.push_back(value);
        } else if (name == "meta") {
            ReadMeta(m, pkg);
        }
    }
    if (pkg.uniqueIdentifier.empty()) pkg.uniqueIdentifier = firstIdentifier;
    pkg.title = mainTitle.empty() ? firstTitle : mainTitle;
}

// A hostile package may hold a million statements (33 MB, within the size
// limit of a package document): one that alone holds more than a join
// carries is refused before any is read.
void ReadMetadata(const pugi::xml_node& package, const std::string& book, PackageDocument& pkg) {
    const std::vector<pugi::xml_node> meta = MetadataElements(package);
    if (const std::size_t count = CarriedStatementCount(meta); count > kMaxMetadataStatements)
        throw MergeError(ErrorCode::TooLarge, book, pkg.entry,
                         "its metadata holds " + WithThousands(count) +
                             " statements; a join carries at most " +
                             WithThousands(kMaxMetadataStatements) + " in all");
    pkg.prefixes = ParsePrefixAttribute(package.attribute("prefix").value());
    ReadIdentity(package, meta, pkg);
    pkg.metadata = ReadBookMetadata(package, meta);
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

namespace {

// The parsed document and the elements a join cannot do without, each checked
// here once (a missing pugixml node is an empty handle).
struct ParsedPackage {
    pugi::xml_document doc;
    pugi::xml_node package, manifest, spine;
};

void LoadPackage(std::string_view xml, const std::string& entry, const std::string& book,
                 Warnings& warnings, ParsedPackage& parsed) {
    const pugi::xml_parse_result result = parsed.doc.load_buffer(xml.data(), xml.size());
    if (!result)
        throw MergeError(
            ErrorCode::BadPackageDocument, book, entry,
            std::string(result.description()) + " at offset " + std::to_string(result.offset),
            static_cast<std::uint64_t>(result.offset));
    // pugixml takes "&#1;" and bytes that are not UTF-8 as they come; carried
    // into the joined package they would leave it not well-formed.
    if (const std::size_t cleaned = CleanXmlDocument(parsed.doc))
        warnings.emplace_back(ErrorCode::InvalidText, book, entry,
                              std::to_string(cleaned) + (cleaned == 1 ? " value" : " values"));
    parsed.package = Child(parsed.doc, "package");
    if (!parsed.package)
        throw MergeError(ErrorCode::BadPackageDocument, book, entry, "no <package> element");
    parsed.manifest = Child(parsed.package, "manifest");
    if (!parsed.manifest)
        throw MergeError(ErrorCode::BadPackageDocument, book, entry, "no <manifest> element");
    parsed.spine = Child(parsed.package, "spine");
    if (!parsed.spine)
        throw MergeError(ErrorCode::BadPackageDocument, book, entry, "no <spine> element");
}

}  // namespace

PackageDocument ParsePackageDocument(std::string_view xml, const std::string& entry,
                                     const std::string& book, Warnings& warnings) {
    // The parsed tree (several times the document for a large one) lives only
    // while the book's parts are read out of it.
    ParsedPackage parsed;
    LoadPackage(xml, entry, book, warnings, parsed);
    PackageDocument pkg;
    pkg.entry = entry;
    const std::string version = parsed.package.attribute("version").value();
    pkg.majorVersion = (!version.empty() && version[0] >= '3' && version[0] <= '9') ? 3 : 2;
    ReadMetadata(parsed.package, book, pkg);
    ReadManifest(parsed.manifest, book, pkg, warnings);
    ReadSpine(parsed.spine, pkg);
    ReadGuideAndBindings(parsed.package, pkg);
    return pkg;
}

}  // namespace epubmerge
