#pragma once

#include <map>
#include <string>
#include <vector>

#include "JoinedMetadata.h"
#include "PackageDocument.h"

namespace epubmerge {

// The joined book's package, navigation and NCX as plain data: the merger
// fills it, the writers turn it into documents. Every href here is already
// relative to the root of the output, where the package document lives.

// Properties are terms, written with the prefixes the joined package
// declares for their vocabularies (a book's own prefix may be taken).
using Properties = std::vector<MetaTerm>;

struct JoinedItem {
    std::string id, href, mediaType;
    Properties properties;
    std::string fallback, mediaOverlay;
};

struct JoinedItemref {
    std::string idref, id;
    Properties properties;
    bool linear = true;
};

struct JoinedGuideReference {
    std::string type, title, href;
};

struct NavEntry {
    std::string label;
    std::string href;      // "" for a heading that only groups its children
    std::string epubType;  // landmarks only
    std::vector<NavEntry> children;
};

struct JoinedPackage {
    int majorVersion = 3;
    std::string uniqueIdentifier;  // "urn:uuid:..."
    std::string title;
    std::string modified;  // CCYY-MM-DDThh:mm:ssZ
    std::vector<std::string> languages;
    JoinedMetadata metadata;  // creators, contributors, description, rights ... and their prefixes
    std::string coverItemId;
    std::map<std::string, std::string> globalMetas;  // rendition:*, media:* of the whole book
    std::string pageProgression;
    std::vector<JoinedItem> manifest;
    std::vector<JoinedItemref> spine;
    std::vector<JoinedGuideReference> guide;
    std::vector<std::pair<std::string, std::string>> bindings;

    std::vector<NavEntry> toc;
    std::vector<NavEntry> landmarks;
    std::vector<NavEntry> pageList;
};

// Where the writers put their documents in the output.
inline constexpr const char* kPackageEntry = "content.opf";
inline constexpr const char* kNavEntry = "nav.xhtml";
inline constexpr const char* kNcxEntry = "toc.ncx";
inline constexpr const char* kNavItemId = "fb-nav";
inline constexpr const char* kNcxItemId = "fb-ncx";
}  // namespace epubmerge
