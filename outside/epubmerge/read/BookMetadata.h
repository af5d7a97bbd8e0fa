#pragma once

#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace epubmerge {

// A property, scheme or link relation as a book wrote it ("se:word-count"),
// with its prefix resolved to what it stands for: two books may give one
// vocabulary different prefixes, or one prefix to different vocabularies.
struct MetaTerm {
    std::string prefix;  // "" for the package's default vocabulary
    std::string iri;     // what the prefix stands for; "" for the default vocabulary
    std::string name;    // the part after the colon

    bool operator==(const MetaTerm& o) const { return iri == o.iri && name == o.name; }
    bool operator<(const MetaTerm& o) const { return iri != o.iri ? iri < o.iri : name < o.name; }
    // Gives back true for the term `prefix:name` of the reserved vocabulary
    // named by `reservedPrefix` ("" for the default one).
    bool Is(std::string_view reservedPrefix, std::string_view term) const;
};

// A <meta refines="#id"> that describes one statement (a creator's role, a
// subject's authority, a collection's type).
struct MetaRefinement {
    MetaTerm property;
    std::optional<MetaTerm> scheme;
    std::string value;
    std::string lang;

    bool operator==(const MetaRefinement& o) const {
        return property == o.property && scheme == o.scheme && value == o.value;
    }
};

// One statement of a book's metadata: a Dublin Core element (creator, rights,
// subject ...) or a <meta property> that describes the book as a whole, with
// the refinements that describe it.
struct MetaStatement {
    std::string element;  // the Dublin Core element's local name, or "meta"
    MetaTerm property;    // for "meta"
    std::optional<MetaTerm> scheme;
    std::string value;
    std::string lang;
    std::string id;  // the book's own id for it, or ""
    std::vector<MetaRefinement> refinements;
    // EPUB 2 says on the element itself what EPUB 3 says by refinement:
    // opf:role, opf:file-as, opf:scheme, opf:event.
    std::map<std::string, std::string> opf;

    // Gives back the values of the refinements with this term of the default
    // vocabulary, EPUB 2's attribute of the same name first.
    std::vector<std::string> Refined(std::string_view term) const;
};

// <meta name="..." content="..."> (EPUB 2's only meta, kept by EPUB 3 for
// compatibility): calibre keeps its series, sort title and columns there.
struct NamedMeta {
    std::string name;
    std::string content;
    bool operator==(const NamedMeta& o) const { return name == o.name && content == o.content; }
};

// <link rel href> to a record or licence outside the book.
struct MetaLink {
    std::vector<MetaTerm> rel;
    std::string href;
    std::string mediaType;
    bool operator==(const MetaLink& o) const { return rel == o.rel && href == o.href; }
};

// A refinement of something that is not metadata: a manifest item or a
// spine itemref (a media overlay's duration, an item's alternate script).
struct ItemRefinement {
    std::string target;  // the item's or itemref's id
    MetaRefinement refinement;
};

// A book's metadata as statements with their vocabularies resolved. What a
// book says with a prefix it never declared (and that is not reserved) cannot
// be understood, so it is left out here already; so is what the joined book
// never carries (see IsCarriedElement): a book's metadata is held until the
// join is written, and hostile packages hold a million statements.
struct BookMetadata {
    std::string identifier;  // its unique identifier, as a URN where EPUB 2 named the scheme
    std::vector<MetaStatement> statements;  // in document order
    std::vector<NamedMeta> namedMetas;
    std::vector<MetaLink> links;
    std::vector<ItemRefinement> itemRefinements;

    // Gives back the statements of one Dublin Core element (or "meta").
    std::vector<const MetaStatement*> All(std::string_view element) const;
    // Gives back how many statements it holds, refinements, metas and links counted.
    std::size_t Size() const;
};

// The most metadata statements (elements of <metadata>, refinements, metas
// and links) a join holds from all its books together: real books hold a few
// hundred at most, a package document at the size limit about a million,
// which held for several books would spend gigabytes. At this bound the
// books' metadata and the joined package take a few hundred megabytes.
inline constexpr std::size_t kMaxMetadataStatements = 500'000;

// Where a book may find what a prefix stands for: its package's prefix
// attribute over the reserved prefixes.
using PrefixMap = std::map<std::string, std::string, std::less<>>;

// Gives back the reserved prefixes of package documents and their IRIs.
const PrefixMap& ReservedPrefixes();
// Gives back the prefixes a package declares in its prefix attribute.
PrefixMap ParsePrefixAttribute(std::string_view attribute);
// What a term names, and so which default vocabulary an unprefixed one
// belongs to.
enum class TermKind {
    Meta,          // <meta property>, refinements, schemes
    LinkRelation,  // <link rel>
    ItemProperty,  // <item properties>
    ItemrefProperty,  // <itemref properties>
};

// Gives back the term written as `text`, or nothing when its prefix is
// unknown or it names no term of the default vocabulary.
std::optional<MetaTerm> ResolveTerm(std::string_view text, const PrefixMap& declared,
                                    TermKind kind = TermKind::Meta);
// Gives back the terms of a properties attribute that can be understood, in
// order, without repeats.
std::vector<MetaTerm> ResolveProperties(std::string_view list, const PrefixMap& declared,
                                        TermKind kind);

// Gives back the elements of a <package>'s metadata, in document order: its
// <metadata> children and those of OEB 1.2's <dc-metadata>/<x-metadata>.
std::vector<pugi::xml_node> MetadataElements(const pugi::xml_node& package);
// Gives back true for a Dublin Core element the joined book carries from its
// books (title, identifier, language, date, format and description it does not).
bool IsCarriedElement(std::string_view localName);
// Gives back how many statements ReadBookMetadata may keep of these elements
// at most, counted before any is read.
std::size_t CarriedStatementCount(const std::vector<pugi::xml_node>& elements);

// Gives back the metadata of a <package> element whose metadata elements are `elements`.
BookMetadata ReadBookMetadata(const pugi::xml_node& package,
                              const std::vector<pugi::xml_node>& elements);

}  // namespace epubmerge
