#pragma once

#include <map>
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

// Prefixes the joined package uses, each declared once: a vocabulary keeps
// the book's prefix for it (the reserved one where it is a reserved
// vocabulary); a prefix two books give different vocabularies is numbered.
class PrefixDeclarations {
  public:
    // Gives back the term as the joined package writes it ("x2:p", "role").
    std::string Written(const MetaTerm& term);
    // Gives back the terms as a properties attribute writes them.
    std::string Written(const std::vector<MetaTerm>& terms);
    // Gives back the package's prefix attribute, or "" when every prefix used is reserved.
    std::string Attribute() const;

  private:
    std::string PrefixFor(const MetaTerm& term);

    std::map<std::string, std::string> declared_;  // prefix -> IRI
    std::map<std::string, std::string> byIri_;     // IRI -> prefix
};

// Writes the statements into the package's <metadata> (after its identifier,
// title and languages), their prefixes taken from `prefixes`.
void WriteJoinedMetadata(pugi::xml_node metadata, const JoinedMetadata& joined, bool epub3,
                         PrefixDeclarations& prefixes);

}  // namespace epubmerge
