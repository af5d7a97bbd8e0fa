/*
 * Reads a package document's metadata into a BookMetadata. MetadataElements flattens the children
 * of each metadata element, including OEB's nested blocks, and ReadBookMetadata feeds each one to
 * a MetadataReader. The reader sorts links, metas and prefixed Dublin Core elements into
 * statements, links and named metas, and it holds refining metas back until Finish attaches them
 * by id. Each property, scheme and relation is resolved against the book's declared prefixes, the
 * reserved prefixes and the default vocabularies, and whatever fails to resolve is dropped. The
 * unique identifier is chosen separately and turned into a URN where EPUB 2 named a uuid or isbn
 * scheme.
 */
#include "BookMetadata.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "SafeText.h"
#include "TextTools.h"
#include "XmlNodes.h"

namespace epubmerge {

namespace {

using xml::LocalName;

// An attribute by local name: EPUB 2 books write opf:role, opf:file-as, opf:scheme.
std::string OpfAttribute(const pugi::xml_node& node, std::string_view name) {
    // Any prefix except xml and xmlns matches, so ns:role counts as role. An unprefixed attribute
    // has no colon and never matches. The first match wins, and its value is space-collapsed.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n = a.name();
        const auto colon = n.find(':');
        if (colon != std::string_view::npos && n.substr(colon + 1) == name &&
            n.substr(0, colon) != "xml" && n.substr(0, colon) != "xmlns")
            return CollapseSpace(a.value());
    }
    return {};
}

// The default vocabularies of meta properties, link relations, manifest
// item and itemref properties: a term outside its own is an error in any
// package, so it is not carried.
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
const std::set<std::string, std::less<>> kItemTerms = {
    "cover-image", "mathml", "nav", "remote-resources", "scripted", "svg", "switch"};
const std::set<std::string, std::less<>> kItemrefTerms = {"page-spread-left",
                                                          "page-spread-right"};

// TermKind::Meta, and any value outside the listed cases, falls through to the meta terms.
const std::set<std::string, std::less<>>& DefaultVocabulary(TermKind kind) {
    switch (kind) {
        case TermKind::LinkRelation:
            return kLinkTerms;
        case TermKind::ItemProperty:
            return kItemTerms;
        case TermKind::ItemrefProperty:
            return kItemrefTerms;
        case TermKind::Meta:
            break;
    }
    return kMetaTerms;
}

// Looks up the attribute by its full name xml:lang, and gives "" when it is absent.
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
std::string AsUrn(const pugi::xml_node& identifier) {
    // A value that already holds a colon is kept as it is. Otherwise only the schemes uuid and
    // isbn, after Lower, get the urn: form: value "12345" with opf:scheme="ISBN" becomes
    // "urn:isbn:12345". Any other scheme keeps the bare value.
    const std::string value = CollapseSpace(identifier.child_value());
    const std::string scheme = Lower(OpfAttribute(identifier, "scheme"));
    if (value.find(':') != std::string::npos) return value;
    if (scheme == "uuid" || scheme == "isbn") return "urn:" + scheme + ":" + value;
    return value;
}

}  // namespace

// Compares by name and namespace IRI, not by prefix, so a book that binds its own prefix to a
// reserved IRI still matches. An empty reservedPrefix asks for an unprefixed default-vocabulary
// term, whose IRI is empty. An unknown reservedPrefix never matches.
bool MetaTerm::Is(std::string_view reservedPrefix, std::string_view term) const {
    if (name != term) return false;
    if (reservedPrefix.empty()) return iri.empty();
    const auto it = ReservedPrefixes().find(reservedPrefix);
    return it != ReservedPrefixes().end() && it->second == iri;
}

// Gives the opf: attribute of that name first, when it is non-empty. After it come the refinements
// with the unprefixed term, skipping empty and repeated values. So opf:role="aut" together with a
// role refinement "aut" yields a single entry.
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

// The pointers point into statements, so they stay valid only while that vector is left unchanged.
std::vector<const MetaStatement*> BookMetadata::All(std::string_view element) const {
    std::vector<const MetaStatement*> out;
    for (const auto& s : statements)
        if (s.element == element) out.push_back(&s);
    return out;
}

// This is a function-local static, built once on first use and shared by ResolveTerm and
// MetaTerm::Is.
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

// Reads pairs of the form "name: iri" from Words. A word that is not at least one character
// followed by ':' is skipped one word at a time. So "dc: x bad y: z" maps dc to x and y to z. A
// later binding of the same name overwrites an earlier one, and a trailing name with no IRI is
// ignored.
PrefixMap ParsePrefixAttribute(std::string_view attribute) {
    PrefixMap out;
    const std::vector<std::string_view> words = Words(attribute);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string_view name = words[i];
        if (name.size() < 2 || name.back() != ':') continue;
        out[std::string(name.substr(0, name.size() - 1))] = std::string(words[i + 1]);
        ++i;
    }
    return out;
}

// A term must be a single word after collapsing. With no colon, it must belong to the kind's
// default vocabulary, and it gets an empty prefix and IRI. With a colon, the prefix is looked up
// among the book's own declarations first, so a book can rebind a reserved prefix. Then come the
// reserved list, then msv and prism. Any other prefix, or an empty side of the colon, gives
// nullopt. Only the first colon splits, so "a:b:c" has the name "b:c".
std::optional<MetaTerm> ResolveTerm(std::string_view text, const PrefixMap& declared,
                                    TermKind kind) {
    const std::string term = CollapseSpace(text);
    if (term.empty() || term.find(' ') != std::string::npos) return std::nullopt;
    const auto colon = term.find(':');
    if (colon == std::string::npos) {
        if (!DefaultVocabulary(kind).count(term)) return std::nullopt;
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

// Keeps the list order and drops words that do not resolve. It also drops terms already present,
// as compared by ==, so "nav nav svg" gives two terms.
std::vector<MetaTerm> ResolveProperties(std::string_view list, const PrefixMap& declared,
                                        TermKind kind) {
    std::vector<MetaTerm> out;
    for (const auto word : Words(list))
        if (auto term = ResolveTerm(word, declared, kind);
            term && std::find(out.begin(), out.end(), *term) == out.end())
            out.push_back(std::move(*term));
    return out;
}

// Gives the element children of every top-level metadata element in document order, so a package
// with two metadata blocks contributes both. The dc-metadata and x-metadata containers themselves
// are never returned.
std::vector<pugi::xml_node> MetadataElements(const pugi::xml_node& package) {
    std::vector<pugi::xml_node> out;
    // OEB 1.2 packages nest their Dublin Core inside <dc-metadata>; walk those
    // too, a few levels at most (OEB nests one; more is a hostile file).
    auto collect = [&](auto&& self, const pugi::xml_node& parent, int depth) -> void {
        // A container nested deeper than this is skipped along with everything inside it.
        if (depth > 4) return;
        for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            const auto name = LocalName(c);
            if (name == "dc-metadata" || name == "x-metadata")
                self(self, c, depth + 1);
            else
                out.push_back(c);
        }
    };
    for (pugi::xml_node c = package.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c) == "metadata") collect(collect, c, 0);
    return out;
}

// Matches local names only, so any prefix counts. Names left out of the set, such as identifier
// and title, are not turned into statements.
bool IsCarriedElement(std::string_view localName) {
    static const std::set<std::string, std::less<>> carried = {
        "creator", "contributor", "publisher", "subject", "rights",
        "type",    "coverage",    "relation",  "source"};
    return carried.count(localName) != 0;
}

namespace {

// Dublin Core elements are always prefixed; an unprefixed element of any
// other name is not metadata of ours.
bool IsDublinCore(const pugi::xml_node& node) {
    // Only the presence of a colon is checked, so any prefix qualifies, dc: or another.
    return std::string_view(node.name()).find(':') != std::string_view::npos;
}

}  // namespace

// Counts every link and meta, refining or not, plus the prefixed carried elements. Each of these
// yields at most one entry when read, and ReadLink or ReadMeta may still drop it. So this count is
// never below Size() of the metadata read from the same elements.
std::size_t CarriedStatementCount(const std::vector<pugi::xml_node>& elements) {
    std::size_t count = 0;
    for (const auto& node : elements) {
        const auto local = LocalName(node);
        if (local == "link" || local == "meta" || (IsDublinCore(node) && IsCarriedElement(local)))
            ++count;
    }
    return count;
}

// Counts each kept entry, including the refinements nested inside statements.
std::size_t BookMetadata::Size() const {
    std::size_t size = statements.size() + namedMetas.size() + links.size() + itemRefinements.size();
    for (const auto& s : statements) size += s.refinements.size();
    return size;
}

namespace {

// Reads one book's metadata elements, one step per kind of element.
// Refinements wait until every statement is known: they may come before or
// after what they refine.
class MetadataReader {
  public:
    // Reads the prefix attribute once. An absent attribute gives "", and so an empty map.
    explicit MetadataReader(const pugi::xml_node& package)
        : declared_(ParsePrefixAttribute(package.attribute("prefix").value())) {}

    // Order matters here. A link is tested before the Dublin Core check, so a prefixed link is
    // still read as a link. A meta with refines is only queued, so a refinement that comes before
    // its target can still find it. An unprefixed element of any other name is ignored.
    void Read(const pugi::xml_node& node) {
        const auto local = LocalName(node);
        if (local == "link")
            ReadLink(node);
        else if (local == "meta" && node.attribute("refines"))
            refining_.push_back(node);
        else if (local == "meta")
            ReadMeta(node);
        else if (IsDublinCore(node))
            ReadElement(node, local);
    }

    // Call this once, after every Read. It attaches the queued refinements through byId_ and then
    // moves book_ out, so the reader is done after it.
    BookMetadata Finish() {
        for (const auto& node : refining_) AttachRefinement(node);
        return std::move(book_);
    }

  private:
    // The id of a statement the join does not carry: what refines it goes with it.
    static constexpr std::size_t kNotCarried = static_cast<std::size_t>(-1);

    // A link is kept only when it refines nothing and its href is an absolute URL. Every rel word
    // must resolve: one unknown relation drops the whole link, and a link with no rel at all is
    // dropped as well. The media type is kept as given, even when empty.
    void ReadLink(const pugi::xml_node& node) {
        MetaLink link;
        link.href = CollapseSpace(node.attribute("href").value());
        link.mediaType = CollapseSpace(node.attribute("media-type").value());
        if (node.attribute("refines") || !IsAbsoluteUrl(link.href)) return;
        for (const auto rel : Words(node.attribute("rel").value())) {
            const auto term = ResolveTerm(rel, declared_, TermKind::LinkRelation);
            if (!term) return;
            link.rel.push_back(*term);
        }
        if (!link.rel.empty()) book_.links.push_back(std::move(link));
    }

    // A meta with no property is an EPUB 2 name/content pair. It is kept raw, with content not
    // collapsed, when its name is non-empty. Otherwise the property must resolve, any scheme must
    // resolve, and the text must be non-empty. A meta that fails any of these records no id, so a
    // later refinement that targets it ends up in itemRefinements.
    void ReadMeta(const pugi::xml_node& node) {
        const std::string property = node.attribute("property").value();
        if (property.empty()) {
            const std::string name = CollapseSpace(node.attribute("name").value());
            if (!name.empty()) book_.namedMetas.push_back({name, node.attribute("content").value()});
            return;
        }
        const auto term = ResolveTerm(property, declared_);
        if (!term) return;
        MetaStatement s;
        s.element = "meta";
        s.property = *term;
        if (node.attribute("scheme")) {
            s.scheme = ResolveTerm(node.attribute("scheme").value(), declared_);
            if (!s.scheme) return;
        }
        s.value = CollapseSpace(node.child_value());
        if (s.value.empty()) return;
        s.lang = LangOf(node);
        s.id = node.attribute("id").value();
        Keep(std::move(s));
    }

    // A Dublin Core element that is not carried leaves its id mapped to kNotCarried, so its
    // refinements are dropped rather than kept as item refinements. For example, a title with id
    // "t" and a meta with refines="#t" yield nothing. A carried element keeps its opf: role,
    // file-as, scheme and event when they are non-empty.
    void ReadElement(const pugi::xml_node& node, std::string_view local) {
        if (!IsCarriedElement(local)) {
            if (const char* id = node.attribute("id").value(); *id) byId_.emplace(id, kNotCarried);
            return;
        }
        MetaStatement s;
        s.element = std::string(local);
        s.value = CollapseSpace(node.child_value());
        if (s.value.empty()) return;
        s.lang = LangOf(node);
        s.id = node.attribute("id").value();
        for (const char* name : {"role", "file-as", "scheme", "event"}) {
            std::string value = OpfAttribute(node, name);
            if (!value.empty()) s.opf[name] = std::move(value);
        }
        Keep(std::move(s));
    }

    // The id maps to the index the statement is about to take. Statements are only appended, so
    // that index stays valid. With a duplicate id, emplace keeps the first statement's index.
    void Keep(MetaStatement s) {
        if (!s.id.empty()) byId_.emplace(s.id, book_.statements.size());
        book_.statements.push_back(std::move(s));
    }

    // One that refines no statement refines an item (the joiner keeps those
    // whose item it keeps); a refinement of a refinement is rare, about the
    // refinement, and dropped with it.
    void AttachRefinement(const pugi::xml_node& node) {
        // Only fragment targets of the form "#x" count. A target that names a non-carried element
        // stops here. An unknown id goes on, and still needs its property and any scheme to
        // resolve.
        const std::string target = CollapseSpace(node.attribute("refines").value());
        if (target.empty() || target[0] != '#') return;
        const auto it = byId_.find(target.substr(1));
        if (it != byId_.end() && it->second == kNotCarried) return;
        const auto term = ResolveTerm(node.attribute("property").value(), declared_);
        if (!term) return;
        MetaRefinement r;
        r.property = *term;
        if (node.attribute("scheme")) {
            r.scheme = ResolveTerm(node.attribute("scheme").value(), declared_);
            if (!r.scheme) return;
        }
        r.value = CollapseSpace(node.child_value());
        r.lang = LangOf(node);
        if (r.value.empty()) return;
        // When the id is known, the refinement goes onto its statement. Otherwise it is stored
        // with the id minus its '#'.
        if (it != byId_.end())
            book_.statements[it->second].refinements.push_back(std::move(r));
        else
            book_.itemRefinements.push_back({target.substr(1), std::move(r)});
    }

    // Used for every term this reader resolves.
    const PrefixMap declared_;
    BookMetadata book_;
    // Maps a statement id to its index in book_.statements, or to kNotCarried for a Dublin Core
    // element that is not carried.
    std::map<std::string, std::size_t, std::less<>> byId_;
    // Holds the refining metas in document order, as handles into the parsed document, until
    // Finish attaches them.
    std::vector<pugi::xml_node> refining_;
};

// The package's unique identifier (the first identifier when it names none),
// as a URN where EPUB 2 named its scheme.
std::string UniqueIdentifier(const pugi::xml_node& package,
                             const std::vector<pugi::xml_node>& elements) {
    // Scans prefixed identifier elements whose text is non-empty. The one whose id equals
    // unique-identifier wins at once. Otherwise the first such element in document order is used,
    // and with none at all the result is "". An identifier whose text is empty is skipped even
    // when the package names it.
    const std::string uid = package.attribute("unique-identifier").value();
    const pugi::xml_node* first = nullptr;
    for (const auto& node : elements) {
        if (!IsDublinCore(node) || LocalName(node) != "identifier" ||
            CollapseSpace(node.child_value()).empty())
            continue;
        if (!uid.empty() && uid == node.attribute("id").value()) return AsUrn(node);
        if (!first) first = &node;
    }
    return first ? AsUrn(*first) : std::string();
}

}  // namespace

// Expects the elements that MetadataElements gives for the same package. The identifier is set
// after Finish, so it never comes from the reader.
BookMetadata ReadBookMetadata(const pugi::xml_node& package,
                              const std::vector<pugi::xml_node>& elements) {
    MetadataReader reader(package);
    for (const auto& node : elements) reader.Read(node);
    BookMetadata book = reader.Finish();
    book.identifier = UniqueIdentifier(package, elements);
    return book;
}
}  // namespace epubmerge
