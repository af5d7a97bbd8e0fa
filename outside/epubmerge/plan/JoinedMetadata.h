#pragma once

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "BookMetadata.h"

namespace epubmerge {

// One input as the joined book's metadata sees it.
struct MetadataSource {
    const BookMetadata* metadata = nullptr;
    std::string title;  // the book's title, or its file name without extension
};

// What the person joining the books decided for the whole book.
struct MetadataChoices {
    std::optional<std::string> title;
    std::vector<std::string> authors;
    bool epub3 = true;
};

// The joined book's own metadata: its title and the statements it carries
// over from its books, merged, in the order they are written.
struct JoinedMetadata {
    std::string title;
    std::vector<MetaStatement> statements;
    std::vector<NamedMeta> namedMetas;
    std::vector<MetaLink> links;
    std::vector<ItemRefinement> itemRefinements;  // their targets the joined book's ids
};

// Gives back the metadata of the book joined from `books`, in list order.
JoinedMetadata JoinMetadata(const std::vector<MetadataSource>& books,
                            const MetadataChoices& choices);

// Gives back the title of books joined without a shared series: "A & B",
// "A, B & C", and "A, B & 5 more" once the whole would pass about 100 characters.
std::string ListTitle(const std::vector<std::string>& titles);

// Writes the statements into the package's <metadata> (after its identifier,
// title and languages) and gives back the package's prefix attribute, or ""
// when every prefix used is reserved.
std::string WriteJoinedMetadata(pugi::xml_node metadata, const JoinedMetadata& joined, bool epub3);

}  // namespace epubmerge
