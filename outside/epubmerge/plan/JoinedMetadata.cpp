#include "JoinedMetadata.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "PackageDocument.h"
#include "SafeText.h"
#include "TextTools.h"

namespace epubmerge {
namespace {

constexpr const char* kEnDash = "\xE2\x80\x93";
// "About 100 characters": past this a title stops listing every book.
constexpr std::size_t kTitleLimit = 100;

std::size_t Characters(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// "A", "A & B", "A, B & C".
std::string Listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " & " : ", ";
        out += items[i];
    }
    return out;
}

// A series position: "3", "1.5", "2.0". Kept as written (trailing zeros of a
// fraction dropped) and as a number to order by; never through strtod, whose
// decimal point follows the locale of the program that loaded us.
struct Position {
    long long whole = 0;
    std::string fraction;  // digits after the point, without trailing zeros
    std::string Text() const {
        return std::to_string(whole) + (fraction.empty() ? "" : "." + fraction);
    }
    bool operator<(const Position& o) const {
        return whole != o.whole ? whole < o.whole : fraction < o.fraction;
    }
    bool operator==(const Position& o) const { return whole == o.whole && fraction == o.fraction; }
};

std::optional<Position> ParsePosition(const std::string& text) {
    Position p;
    std::size_t i = 0;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (p.whole > 1'000'000'000) return std::nullopt;
        p.whole = p.whole * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            p.fraction += text[i];
        while (!p.fraction.empty() && p.fraction.back() == '0') p.fraction.pop_back();
    }
    if (i != text.size()) return std::nullopt;
    return p;
}

// "1–3", "1–2, 5", "1, 1.5, 2": runs of consecutive whole positions joined by
// an en dash, anything else listed.
std::string PositionRange(std::vector<Position> positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < positions.size();) {
        std::size_t j = i;
        if (positions[i].fraction.empty())
            while (j + 1 < positions.size() && positions[j + 1].fraction.empty() &&
                   positions[j + 1].whole == positions[j].whole + 1)
                ++j;
        parts.push_back(j == i ? positions[i].Text()
                               : positions[i].Text() + kEnDash + positions[j].Text());
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// The series a book belongs to: EPUB 3's collection of type "series", else
// calibre's metas.
struct SeriesMembership {
    std::string name;
    std::string position;                       // as written, "" when not given
    const MetaStatement* collection = nullptr;  // the EPUB 3 form, when the book has it
    bool calibre = false;                       // the book said it in calibre's metas
};

std::optional<SeriesMembership> SeriesOf(const BookMetadata& book) {
    SeriesMembership s;
    for (const auto* c : book.All("meta")) {
        if (!c->property.Is("", "belongs-to-collection")) continue;
        const auto type = c->Refined("collection-type");
        if (type.empty() || type.front() != "series") continue;
        s.name = c->value;
        const auto position = c->Refined("group-position");
        if (!position.empty()) s.position = position.front();
        s.collection = c;
        break;
    }
    std::string calibreName, calibreIndex;
    for (const auto& m : book.namedMetas) {
        if (m.name == "calibre:series" && calibreName.empty()) calibreName = m.content;
        if (m.name == "calibre:series_index" && calibreIndex.empty()) calibreIndex = m.content;
    }
    const std::string collapsed = CollapseSpace(calibreName);
    if (!collapsed.empty() && (s.name.empty() || Lower(collapsed) == Lower(s.name))) {
        if (s.name.empty()) s.name = collapsed;
        if (s.position.empty()) s.position = calibreIndex;
        s.calibre = true;
    }
    if (s.name.empty()) return std::nullopt;
    return s;
}

// Refinements that may be given once only for what they refine.
bool SingleValued(const MetaTerm& property) {
    static const std::set<std::string> single = {
        "file-as",    "collection-type", "group-position", "display-seq", "identifier-type",
        "title-type", "meta-auth",       "source-of",      "authority",   "term"};
    return property.iri.empty() && single.count(property.name);
}

// What makes two refinements of one statement the same: the property alone
// for a refinement that may be given once, else property, scheme and value.
std::string RefinementKey(const MetaTerm& property, const std::optional<MetaTerm>& scheme,
                          const std::string& value) {
    std::string key = property.iri + '\n' + property.name;
    if (SingleValued(property)) return key;
    key += '\n';
    if (scheme) key += scheme->iri + '\n' + scheme->name;
    return key + '\n' + value;
}

// Adds `from`'s refinements that `to` lacks (`keys` holds those it has). A
// creator's place among one book's creators (display-seq) means nothing among
// all the books' creators.
void MergeRefinements(MetaStatement& to, std::set<std::string>& keys, const MetaStatement& from) {
    for (const auto& r : from.refinements) {
        if (r.property.Is("", "display-seq")) continue;
        if (keys.insert(RefinementKey(r.property, r.scheme, r.value)).second)
            to.refinements.push_back(r);
    }
    for (const auto& [name, value] : from.opf) to.opf.emplace(name, value);
}

MetaStatement Clean(const MetaStatement& s) {
    MetaStatement out = s;
    out.id.clear();
    out.refinements.clear();
    std::set<std::string> keys;
    MergeRefinements(out, keys, s);
    return out;
}

// Statements merged by a key (their value, or property and value), in book
// order, appended to the joined book's statements as they come. A book's
// metadata may hold hundreds of thousands of statements: every lookup here is
// by key, never by scanning, and they are not held twice.
class Merged {
  public:
    explicit Merged(std::vector<MetaStatement>& out) : list_(out), start_(out.size()) {}

    void Add(const MetaStatement& s, bool withRefinements = true) {
        Add(s.value, s, withRefinements);
    }
    void Add(const std::string& key, const MetaStatement& s, bool withRefinements = true) {
        const auto it = index_.find(key);
        if (it == index_.end()) {
            index_.emplace(key, list_.size());
            list_.push_back(s);
            list_.back().id.clear();
            list_.back().refinements.clear();
            keys_.emplace_back();
            if (withRefinements) MergeRefinements(list_.back(), keys_.back(), s);
        } else if (withRefinements) {
            MergeRefinements(list_[it->second], keys_[it->second - start_], s);
        }
    }

  private:
    std::vector<MetaStatement>& list_;
    const std::size_t start_;  // where this merge's statements begin in list_
    std::map<std::string, std::size_t> index_;
    std::vector<std::set<std::string>> keys_;
};

std::string MetaKey(const MetaStatement& s) {
    return s.property.iri + '\n' + s.property.name + '\n' + s.value;
}

bool IsAuthor(const MetaStatement& creator) {
    const auto roles = creator.Refined("role");
    return roles.empty() || std::find(roles.begin(), roles.end(), "aut") != roles.end();
}

// Accessibility claims hold for the joined book only where every book makes them.
bool IsClaim(const MetaTerm& p) {
    const auto& reserved = ReservedPrefixes();
    return (p.iri == reserved.at("schema") && p.name.rfind("access", 0) == 0) ||
           p.iri == reserved.at("a11y") ||
           (p.iri == reserved.at("dcterms") && p.name == "conformsTo");
}

// calibre's own notes that name one book's title, series or arrival in a
// library: as metas in EPUB 2 (<meta name="calibre:series">), and as
// properties of its vocabulary in the EPUB 3 books it writes.
bool IsOneBooksCalibreNote(std::string_view name) {
    return name == "series" || name == "series_index" || name == "title_sort" ||
           name == "timestamp";
}

// Metas the join writes for itself or that another part of it carries.
bool IsOwnMeta(const MetaTerm& p) {
    const auto& reserved = ReservedPrefixes();
    return p.Is("", "belongs-to-collection") || p.Is("dcterms", "modified") ||
           p.iri == reserved.at("rendition") || p.iri == reserved.at("media") ||
           (p.iri == "https://calibre-ebook.com" && IsOneBooksCalibreNote(p.name));
}

bool IsOwnNamedMeta(const std::string& name) {
    return name == "cover" || (name.rfind("calibre:", 0) == 0 &&
                               IsOneBooksCalibreNote(std::string_view(name).substr(8)));
}

std::string SeriesTitle(const std::vector<SeriesMembership>& series) {
    std::vector<Position> positions;
    for (const auto& s : series) {
        const auto p = ParsePosition(s.position);
        if (!p) return series.front().name;
        positions.push_back(*p);
    }
    return series.front().name + " " + PositionRange(positions);
}

class MetadataJoin {
  public:
    MetadataJoin(const std::vector<MetadataSource>& books, const MetadataChoices& choices)
        : books_(books), choices_(choices) {}

    JoinedMetadata Run() {
        std::vector<SeriesMembership> series;
        for (const auto& b : books_)
            if (const auto s = SeriesOf(*b.metadata)) series.push_back(*s);
        const bool oneSeries = series.size() == books_.size() &&
                               std::all_of(series.begin(), series.end(), [&](const auto& s) {
                                   return Lower(s.name) == Lower(series.front().name);
                               });

        std::vector<std::string> titles;
        for (const auto& b : books_) titles.push_back(b.title);
        if (choices_.title)
            out_.title = *choices_.title;
        else if (books_.size() == 1)
            out_.title = titles.front();
        else
            out_.title = oneSeries ? SeriesTitle(series) : ListTitle(titles);

        People("creator");
        People("contributor");
        Shared("publisher");
        Description();
        for (const char* element : {"subject", "rights", "type", "coverage", "relation"})
            Listed(element);
        Sources();
        Collections(oneSeries ? &series : nullptr);
        Metas();
        NamedMetas(oneSeries ? &series : nullptr);
        return std::move(out_);
    }

  private:

    // Creators merged by name across the books, each with every role it had;
    // the authors given for the whole book replace the books' creators.
    void People(const char* element) {
        Merged merged(out_.statements);
        if (std::string(element) == "creator" && !choices_.authors.empty()) {
            for (const auto& a : choices_.authors) {
                MetaStatement s;
                s.element = element;
                s.value = a;
                s.opf["role"] = "aut";
                merged.Add(s);
            }
        } else {
            for (const auto& b : books_)
                for (const auto* s : b.metadata->All(element)) merged.Add(*s);
        }
    }

    // A statement every book makes (the same publisher), once.
    void Shared(const char* element) {
        std::map<std::string, std::size_t> books;  // value -> how many books make it
        for (const auto& b : books_) {
            std::set<std::string> values;
            for (const auto* s : b.metadata->All(element))
                if (values.insert(s->value).second) ++books[s->value];
        }
        Merged merged(out_.statements);
        for (const auto& b : books_)
            for (const auto* s : b.metadata->All(element))
                if (books[s->value] == books_.size()) merged.Add(*s);
    }

    // Every distinct value, in book order. A subject's authority and term are
    // one pair: the first book's pair is kept.
    void Listed(const char* element) {
        Merged merged(out_.statements);
        const bool pairs = std::string(element) == "subject";
        std::set<std::string> seen;
        for (const auto& b : books_)
            for (const auto* s : b.metadata->All(element))
                merged.Add(*s, !pairs || seen.insert(s->value).second);
    }

    // "Contains: Title (Author); Title (Author & Author); Title"
    void Description() {
        std::string text = "Contains: ";
        for (std::size_t i = 0; i < books_.size(); ++i) {
            if (i > 0) text += "; ";
            text += books_[i].title;
            std::vector<std::string> authors;
            std::set<std::string> seen;
            for (const auto* c : books_[i].metadata->All("creator"))
                if (IsAuthor(*c) && seen.insert(c->value).second) authors.push_back(c->value);
            if (!authors.empty()) text += " (" + epubmerge::Listed(authors) + ")";
        }
        MetaStatement s;
        s.element = "description";
        s.value = text;
        out_.statements.push_back(std::move(s));
    }

    // What the joined book was made from: each book's own identifier, then
    // the sources the books name themselves.
    void Sources() {
        Merged merged(out_.statements);
        for (const auto& b : books_) {
            if (b.metadata->identifier.empty()) continue;
            MetaStatement s;
            s.element = "source";
            s.value = b.metadata->identifier;
            merged.Add(s);
        }
        for (const auto& b : books_)
            for (const auto* s : b.metadata->All("source")) merged.Add(*s);
    }

    // Collections (series and sets) every book belongs to.
    void Collections(const std::vector<SeriesMembership>* series) {
        if (series) out_.statements.push_back(SeriesCollection(*series));
        SharedCollections();
    }

    // The series the books share, at its first position: the first book's
    // collection that says it (with its refinements), else one made from
    // calibre's metas.
    MetaStatement SeriesCollection(const std::vector<SeriesMembership>& series) {
        const auto withCollection = std::find_if(series.begin(), series.end(),
                                                 [](const auto& s) { return s.collection; });
        MetaStatement c;
        if (withCollection != series.end()) {
            c = Clean(*withCollection->collection);
            WithoutPosition(c);
        } else {
            c.element = "meta";
            c.property = {"", "", "belongs-to-collection"};
            c.value = series.front().name;
            c.refinements.push_back({{"", "", "collection-type"}, std::nullopt, "series", ""});
        }
        std::vector<Position> positions;
        for (const auto& s : series)
            if (const auto p = ParsePosition(s.position)) positions.push_back(*p);
        seriesIndex_.clear();
        if (positions.size() == series.size()) {
            seriesIndex_ = std::min_element(positions.begin(), positions.end())->Text();
            c.refinements.push_back({{"", "", "group-position"}, std::nullopt, seriesIndex_, ""});
        }
        return c;
    }

    // Any other collection every book belongs to (same name ignoring case,
    // same type), its position only when the books share it.
    void SharedCollections() {
        std::vector<std::map<std::string, const MetaStatement*>> byBook(books_.size());
        auto keyOf = [](const MetaStatement& c) {
            const auto type = c.Refined("collection-type");
            return Lower(c.value) + '\n' + (type.empty() ? std::string() : type.front());
        };
        for (std::size_t i = 0; i < books_.size(); ++i)
            for (const auto* c : books_[i].metadata->All("meta"))
                if (c->property.Is("", "belongs-to-collection")) byBook[i].emplace(keyOf(*c), c);
        for (const auto& [key, c] : byBook.front()) {
            if (key.size() >= 7 && key.compare(key.size() - 7, 7, "\nseries") == 0)
                continue;  // the series rule's
            std::vector<const MetaStatement*> same;
            for (const auto& book : byBook)
                if (const auto it = book.find(key); it != book.end()) same.push_back(it->second);
            if (same.size() != books_.size()) continue;
            MetaStatement joined = Clean(*c);
            const auto position = c->Refined("group-position");
            if (!std::all_of(same.begin(), same.end(), [&](const auto* x) {
                    return x->Refined("group-position") == position;
                }))
                WithoutPosition(joined);
            out_.statements.push_back(std::move(joined));
        }
    }

    static void WithoutPosition(MetaStatement& collection) {
        std::erase_if(collection.refinements,
                      [](const auto& r) { return r.property.Is("", "group-position"); });
    }

    // Every other meta, merged by property and value; an accessibility claim
    // only when every book makes it, since one book's claim is not the whole's.
    void Metas() {
        std::map<std::string, std::size_t> claims;  // claim -> how many books make it
        for (const auto& b : books_) {
            std::set<std::string> made;
            for (const auto* s : b.metadata->All("meta"))
                if (IsClaim(s->property) && made.insert(MetaKey(*s)).second) ++claims[MetaKey(*s)];
        }
        Merged merged(out_.statements);
        for (const auto& b : books_)
            for (const auto* s : b.metadata->All("meta"))
                if (!IsOwnMeta(s->property) &&
                    (!IsClaim(s->property) || claims[MetaKey(*s)] == books_.size()))
                    merged.Add(MetaKey(*s), *s);
        std::set<std::string> links;
        for (const auto& b : books_)
            for (const auto& l : b.metadata->links) {
                std::string key = l.href;
                for (const auto& r : l.rel) key += '\n' + r.iri + '\n' + r.name;
                if (links.insert(key).second) out_.links.push_back(l);
            }
    }

    void NamedMetas(const std::vector<SeriesMembership>* series) {
        std::set<std::pair<std::string, std::string>> seen;
        for (const auto& b : books_)
            for (const auto& m : b.metadata->namedMetas)
                if (!IsOwnNamedMeta(m.name) && seen.emplace(m.name, m.content).second)
                    out_.namedMetas.push_back(m);
        // calibre shelves a book by its own metas; EPUB 2 has no other way to say it.
        if (series && (!choices_.epub3 || std::any_of(series->begin(), series->end(),
                                                      [](const auto& s) { return s.calibre; }))) {
            out_.namedMetas.push_back({"calibre:series", series->front().name});
            if (!seriesIndex_.empty())
                out_.namedMetas.push_back({"calibre:series_index", seriesIndex_});
        }
    }

    const std::vector<MetadataSource>& books_;
    const MetadataChoices& choices_;
    JoinedMetadata out_;
    std::string seriesIndex_;
};

pugi::xml_node TextElement(pugi::xml_node parent, const std::string& name,
                           const std::string& text) {
    pugi::xml_node n = parent.append_child(name.c_str());
    n.append_child(pugi::node_pcdata).set_value(text.c_str());
    return n;
}

bool IsRelatorCode(const std::string& role) {
    return role.size() == 3 &&
           std::all_of(role.begin(), role.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

void WriteEpub3(pugi::xml_node metadata, const MetaStatement& s, int& ids,
                PrefixDeclarations& prefixes) {
    pugi::xml_node node;
    if (s.element == "meta") {
        node = TextElement(metadata, "meta", s.value);
        node.append_attribute("property") = prefixes.Written(s.property).c_str();
        if (s.scheme) node.append_attribute("scheme") = prefixes.Written(*s.scheme).c_str();
    } else {
        node = TextElement(metadata, "dc:" + s.element, s.value);
    }
    if (!s.lang.empty()) node.append_attribute("xml:lang") = s.lang.c_str();

    // EPUB 2's attributes become the refinements EPUB 3 says them with.
    std::vector<MetaRefinement> refinements;
    const MetaTerm role{"", "", "role"}, fileAs{"", "", "file-as"};
    const MetaTerm relators{"marc", ReservedPrefixes().at("marc"), "relators"};
    if (const auto it = s.opf.find("role"); it != s.opf.end())
        refinements.push_back({role,
                               IsRelatorCode(it->second) ? std::optional(relators) : std::nullopt,
                               it->second, ""});
    if (const auto it = s.opf.find("file-as"); it != s.opf.end())
        refinements.push_back({fileAs, std::nullopt, it->second, ""});
    std::set<std::string> keys;
    for (const auto& r : refinements) keys.insert(RefinementKey(r.property, r.scheme, r.value));
    for (const auto& r : s.refinements)
        if (keys.insert(RefinementKey(r.property, r.scheme, r.value)).second)
            refinements.push_back(r);
    if (refinements.empty()) return;
    const std::string id = "fb-" + s.element + std::to_string(++ids);
    node.append_attribute("id") = id.c_str();
    for (const auto& r : refinements) {
        pugi::xml_node m = TextElement(metadata, "meta", r.value);
        m.append_attribute("refines") = ("#" + id).c_str();
        m.append_attribute("property") = prefixes.Written(r.property).c_str();
        if (r.scheme) m.append_attribute("scheme") = prefixes.Written(*r.scheme).c_str();
        if (!r.lang.empty()) m.append_attribute("xml:lang") = r.lang.c_str();
    }
}

void WriteEpub2(pugi::xml_node metadata, const MetaStatement& s) {
    if (s.element == "meta") return;  // EPUB 2 has no properties to say it with
    pugi::xml_node node = TextElement(metadata, "dc:" + s.element, s.value);
    if (!s.lang.empty()) node.append_attribute("xml:lang") = s.lang.c_str();
    for (const char* name : {"role", "file-as"}) {
        const auto values = s.Refined(name);
        if (!values.empty())
            node.append_attribute((std::string("opf:") + name).c_str()) = values.front().c_str();
    }
}

}  // namespace

std::string ListTitle(const std::vector<std::string>& titles) {
    if (titles.empty()) return {};
    const std::string all = Listed(titles);
    if (titles.size() == 1 || Characters(all) <= kTitleLimit) return all;
    auto more = [&](std::size_t shown) {
        return " & " + std::to_string(titles.size() - shown) + " more";
    };
    std::string shown = titles.front();
    std::string title = shown + more(1);
    for (std::size_t n = 2; n < titles.size(); ++n) {
        std::string longer = shown + ", " + titles[n - 1];
        if (Characters(longer + more(n)) > kTitleLimit) break;
        title = longer + more(n);
        shown = std::move(longer);
    }
    return title;
}

JoinedMetadata JoinMetadata(const std::vector<MetadataSource>& books,
                            const MetadataChoices& choices) {
    if (books.empty()) return {};
    return MetadataJoin(books, choices).Run();
}

std::string PrefixDeclarations::Written(const MetaTerm& term) {
    if (term.iri.empty()) return term.name;
    return PrefixFor(term) + ":" + term.name;
}

std::string PrefixDeclarations::Written(const std::vector<MetaTerm>& terms) {
    std::string out;
    for (const auto& t : terms) out += (out.empty() ? "" : " ") + Written(t);
    return out;
}

std::string PrefixDeclarations::Attribute() const {
    std::string out;
    for (const auto& [name, iri] : declared_) out += (out.empty() ? "" : " ") + name + ": " + iri;
    return out;
}

std::string PrefixDeclarations::PrefixFor(const MetaTerm& term) {
    if (const auto it = byIri_.find(term.iri); it != byIri_.end()) return it->second;
    for (const auto& [name, iri] : ReservedPrefixes())
        if (iri == term.iri) return byIri_[term.iri] = name;
    std::string name = term.prefix;
    for (int n = 2; ReservedPrefixes().count(name) || declared_.count(name) || name == "_"; ++n)
        name = term.prefix + std::to_string(n);
    declared_[name] = term.iri;
    return byIri_[term.iri] = name;
}

void WriteJoinedMetadata(pugi::xml_node metadata, const JoinedMetadata& joined, bool epub3,
                         PrefixDeclarations& prefixes) {
    std::map<std::string, int> ids;
    for (const auto& s : joined.statements) {
        if (epub3)
            WriteEpub3(metadata, s, ids[s.element], prefixes);
        else
            WriteEpub2(metadata, s);
    }
    if (epub3)
        for (const auto& [target, r] : joined.itemRefinements) {
            pugi::xml_node m = TextElement(metadata, "meta", r.value);
            m.append_attribute("refines") = ("#" + target).c_str();
            m.append_attribute("property") = prefixes.Written(r.property).c_str();
            if (r.scheme) m.append_attribute("scheme") = prefixes.Written(*r.scheme).c_str();
            if (!r.lang.empty()) m.append_attribute("xml:lang") = r.lang.c_str();
        }
    if (epub3)
        for (const auto& l : joined.links) {
            pugi::xml_node link = metadata.append_child("link");
            std::string rel;
            for (const auto& r : l.rel) rel += (rel.empty() ? "" : " ") + prefixes.Written(r);
            link.append_attribute("rel") = rel.c_str();
            link.append_attribute("href") = l.href.c_str();
            if (!l.mediaType.empty()) link.append_attribute("media-type") = l.mediaType.c_str();
        }
    for (const auto& m : joined.namedMetas) {
        pugi::xml_node meta = metadata.append_child("meta");
        meta.append_attribute("name") = m.name.c_str();
        meta.append_attribute("content") = m.content.c_str();
    }
}

}  // namespace epubmerge
