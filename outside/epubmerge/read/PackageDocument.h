#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BookMetadata.h"
#include "BookPath.h"
#include "MergeError.h"
#include "TextTools.h"

namespace epubmerge {

struct ManifestItem {
    std::string id;
    std::string mediaType;
    std::string properties;    // space-separated, as written
    std::string fallback;      // id of the fallback item, or ""
    std::string mediaOverlay;  // id of the media overlay item, or ""
    ResolvedLink link;         // where the href leads inside the book
};

struct SpineItem {
    std::string idref;
    std::string id;
    std::string properties;
    bool linear = true;
};

struct GuideReference {
    std::string type;
    std::string title;
    ResolvedLink link;
};

// The parts of a package document (OPF) a join needs, with every href already
// resolved to the entry it names.
struct PackageDocument {
    std::string entry;     // the OPF's own entry name
    int majorVersion = 2;  // 2 or 3
    std::string uniqueIdentifier;
    std::string title;
    std::vector<std::string> languages;
    std::string coverItemId;  // from cover-image, else from <meta name="cover">
    std::map<std::string, std::string> rendition;  // "layout" -> "pre-paginated", ...
    // The media overlays' <meta property="media:..."> of the whole book, first
    // of each ("media:active-class"): the only metas of the whole book the
    // join reads here rather than from `metadata`.
    std::map<std::string, std::string> mediaMetas;
    std::vector<ManifestItem> manifest;
    std::vector<SpineItem> spine;
    std::string spineToc;  // id of the NCX item named by <spine toc>
    std::string pageProgression;
    std::vector<GuideReference> guide;
    std::vector<std::pair<std::string, std::string>> bindings;  // media type, handler id
    PrefixMap prefixes;  // what the package's prefix attribute declares
    BookMetadata metadata;  // what the joined book's metadata is made from

    // Gives back the manifest item with this id, or null.
    const ManifestItem* Item(std::string_view id) const;
};

// Gives back the package document parsed from xml (found at entry `entry` of
// `book`); throws BadPackageDocument when it is not well-formed or lacks its
// package, manifest or spine, and TooLarge when its metadata alone holds more
// statements than a join carries (kMaxMetadataStatements). Nothing of the
// parsed document is kept but what the join uses.
PackageDocument ParsePackageDocument(std::string_view xml, const std::string& entry,
                                     const std::string& book, Warnings& warnings);

// Gives back the full-path of the first rootfile of a container.xml, or "".
std::string ParseContainerRootfile(std::string_view xml);

// What a container.xml names beyond the first rootfile: the package documents
// of further renditions and the documents of its <links> (a rendition
// mapping), as entry names.
struct ContainerExtras {
    std::vector<std::string> renditions;
    std::vector<std::string> links;
};
ContainerExtras ParseContainerExtras(std::string_view xml);

}  // namespace epubmerge
