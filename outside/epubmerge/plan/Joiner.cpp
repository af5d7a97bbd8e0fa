/*
 * Builds the joined book's package data from the input books, in a fixed order. Build calls Place
 * first, which gives each book a zero-padded folder and id prefix that every later step uses to
 * rewrite ids and hrefs. Build then sets epub3_ from the highest package version, which Metadata,
 * Rendition, ManifestAndSpine and Navigation all read. Rendition fills globalRendition_ before
 * ManifestAndSpine compares each book's itemrefs against it; CarryItemMetas adds to mediaDuration_
 * before the total is written. Convert records dropped links in brokenLinks_, and Navigation
 * reports them as one warning per book.
 */
#include "Joiner.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <ctime>

#include "ClockValue.h"
#include "EntryStream.h"
#include "LandmarkTable.h"
#include "SafeText.h"
#include "TextTools.h"

namespace epubmerge {
namespace {

// True when any property matches the term through MetaTerm::Is with an empty first argument; this
// is how DeclareItems finds the cover-image property that ItemProperties adds.
bool HasTerm(const Properties& properties, std::string_view term) {
    return std::any_of(properties.begin(), properties.end(),
                       [&](const MetaTerm& t) { return t.Is("", term); });
}

// A random (version 4) UUID from libuuid, which draws its bits from the
// kernel (getrandom): two joins never share an identifier, and fonts
// obfuscated with it are keyed apart.
std::string NewUuid() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];  // 36 characters and the terminating zero
    uuid_unparse_lower(id, text);
    return std::string("urn:uuid:") + text;
}

// Returns the current time in UTC in the CCYY-MM-DDThh:mm:ssZ form that JoinedPackage::modified
// expects; that is 20 characters, so 32 bytes leave room for the terminating zero.
std::string NowUtc() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Drops everything up to the last '/' and then the last extension, so "dir/My Book.v2.epub" gives
// "My Book.v2"; the dot > 0 test keeps a name such as ".hidden" whole.
std::string FileStem(const std::string& path) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    // A file name stands in for a missing title: it goes into XML.
    CleanXmlText(name);
    return name;
}

// Each rendition setting with the value it takes when a book leaves it out or leaves it empty;
// Rendition and AddRenditionOverrides both compare against these values.
const char* kRenditionDefaults[][2] = {
    {"layout", "reflowable"}, {"orientation", "auto"}, {"spread", "auto"}, {"flow", "auto"}};

}  // namespace

// External links pass through unchanged. An internal path is moved under the book's folder and
// percent-encoded, and the fragment is appended afterwards, so folder "book01", path
// "text/c1.xhtml" and fragment "p3" give "book01/text/c1.xhtml#p3".
std::string OutputHref(const Placement& p, const ResolvedLink& link) {
    if (link.external) return link.original;
    std::string href = PercentEncodePath(p.folder + "/" + link.path);
    if (!link.fragment.empty()) href += "#" + link.fragment;
    return href;
}

Joiner::Joiner(const MergeOptions& options, std::vector<std::unique_ptr<InputBook>>& books,
               Warnings& warnings)
    : options_(options), books_(books), warnings_(warnings) {}

JoinedPackage Joiner::Build() {
    Place();
    JoinedPackage p;
    // Starting at 2 makes the joined version the highest among the books, and never lower than 2;
    // a single EPUB 3 book makes the whole join EPUB 3.
    p.majorVersion = 2;
    for (const auto& b : books_)
        p.majorVersion = std::max(p.majorVersion, b->Package().majorVersion);
    epub3_ = p.majorVersion >= 3;
    p.uniqueIdentifier = NewUuid();
    p.modified = NowUtc();
    Metadata(p);
    Rendition(p);
    ManifestAndSpine(p);
    Navigation(p);
    return p;
}

void Joiner::Place() {
    // The width is at least two digits, and more when the book count needs them: 9 books give
    // book01 to book09, and 120 books give book001 to book120. The padding also keeps folder order
    // the same as book order in sorted maps.
    const std::size_t width = std::max<std::size_t>(2, std::to_string(books_.size()).size());
    for (std::size_t i = 0; i < books_.size(); ++i) {
        std::string number = std::to_string(i + 1);
        number.insert(0, width - number.size(), '0');
        Placement pl{books_[i].get(), "book" + number, "book" + number + "-", {}};
        // Only internal manifest paths are recorded; Convert and the guide handling drop any link
        // whose path is not in this set.
        for (const auto& item : pl.book->Package().manifest)
            if (!item.link.external) pl.itemPaths.insert(item.link.path);
        placements_.push_back(std::move(pl));
    }
}

std::string Joiner::TitleOf(const InputBook& book) const {
    const std::string& t = book.Package().title;
    return t.empty() ? FileStem(book.Path()) : t;
}

// Every book's metadata is held until the joined package is written, and the
// joined metadata beside it: past the bound the book that passes it is refused.
void Joiner::CheckMetadataBound() const {
    std::size_t total = 0;
    for (const auto& b : books_) {
        total += b->Package().metadata.Size();
        // The total is checked after each book is added, so the error names the first book that
        // takes the running total over the bound.
        if (total > kMaxMetadataStatements)
            throw MergeError(ErrorCode::TooLarge, b->Path(), b->Package().entry,
                             "with it the books' metadata holds " + WithThousands(total) +
                                 " statements; a join carries at most " +
                                 WithThousands(kMaxMetadataStatements) + " in all");
    }
}

void Joiner::Metadata(JoinedPackage& p) {
    CheckMetadataBound();
    std::vector<MetadataSource> sources;
    for (const auto& b : books_) sources.push_back({&b->Package().metadata, TitleOf(*b)});
    // Each source points into its book's metadata, so the statements are released only after
    // JoinMetadata has returned.
    p.metadata = JoinMetadata(sources, {options_.title, options_.authors, epub3_});
    for (auto& b : books_) b->ReleaseMetadataStatements();
    p.title = p.metadata.title;
    std::set<std::string> seenLanguages;
    // Languages are deduplicated case-insensitively, and the first spelling is kept: "en-US"
    // followed by "en-us" keeps only "en-US".
    for (const auto& b : books_)
        for (const auto& l : b->Package().languages)
            if (seenLanguages.insert(Lower(l)).second) p.languages.push_back(l);
    if (p.languages.empty()) {
        // Kindle's converter and some readers reject a book without a language.
        warnings_.emplace_back(ErrorCode::MissingLanguage, "", "",
                               "the joined book says \"und\", undetermined");
        p.languages.push_back("und");
    }
    // The page progression direction comes from the first book alone.
    p.pageProgression = books_.front()->Package().pageProgression;
    if (epub3_) {
        // Media overlay styling of the first book that has any.
        for (const char* key : {"media:active-class", "media:playback-active-class"})
            for (const auto& b : books_) {
                const auto it = b->Package().mediaMetas.find(key);
                if (it != b->Package().mediaMetas.end()) {
                    p.globalMetas[key] = it->second;
                    break;
                }
            }
    }
}

// A fixed-layout book joined with reflowable ones keeps its layout through
// per-item overrides; a setting all books share becomes the book's own.
void Joiner::Rendition(JoinedPackage& p) {
    if (!epub3_) return;
    for (const auto& [name, fallback] : kRenditionDefaults) {
        std::set<std::string> values;
        for (const auto& b : books_) {
            const auto it = b->Package().rendition.find(name);
            values.insert(it == b->Package().rendition.end() || it->second.empty() ? fallback
                                                                                   : it->second);
        }
        // The value becomes global only when every book agrees on it. For example, one
        // pre-paginated book and one reflowable book give two values, so the global layout stays
        // "reflowable" and no meta is written; AddRenditionOverrides then marks the pre-paginated
        // book's itemrefs.
        const std::string global = values.size() == 1 ? *values.begin() : fallback;
        globalRendition_[name] = global;
        if (global != fallback) p.globalMetas[std::string("rendition:") + name] = global;
    }
}

void Joiner::ManifestAndSpine(JoinedPackage& p) {
    // Within each book, DeclareItems collects the item ids first and AddSpineItems adds the
    // itemref ids. CarryItemMetas and the bindings then accept only targets and handlers that are
    // among this book's own ids.
    std::set<std::string> boundTypes;  // the first book's handler of a type wins
    for (std::size_t bi = 0; bi < placements_.size(); ++bi) {
        const Placement& pl = placements_[bi];
        std::set<std::string> ids;  // the book's own ids, of items and itemrefs
        DeclareItems(p, pl, static_cast<int>(bi) + 1, ids);
        AddSpineItems(p, pl, ids);
        DeclareOtherRenditions(p, pl);
        CarryItemMetas(p, pl, ids);
        for (const auto& [mediaType, handler] : pl.book->Package().bindings)
            if (ids.count(handler) && boundTypes.insert(mediaType).second)
                p.bindings.emplace_back(mediaType, pl.prefix + handler);
    }
    // The whole-book duration is the sum of the positive item durations that CarryItemMetas
    // carried over.
    if (epub3_ && mediaDuration_ > 0) p.globalMetas["media:duration"] = ClockValue(mediaDuration_);
    // The navigation document is declared only for EPUB 3 output, while the NCX is always
    // declared; both come after every book's items.
    if (epub3_)
        p.manifest.push_back(
            {kNavItemId, kNavEntry, "application/xhtml+xml", {{"", "", "nav"}}, "", ""});
    p.manifest.push_back({kNcxItemId, kNcxEntry, "application/x-dtbncx+xml", {}, "", ""});
}

void Joiner::DeclareItems(JoinedPackage& p, const Placement& pl, int bookNumber,
                          std::set<std::string>& ids) {
    const PackageDocument& pkg = pl.book->Package();
    // coverFrom counts books from 1, as bookNumber does, and defaults to the first book.
    const int coverBook = options_.coverFrom.value_or(1);
    for (const auto& item : pkg.manifest) {
        JoinedItem out;
        out.id = pl.prefix + item.id;
        out.href = OutputHref(pl, item.link);
        out.mediaType = item.mediaType;
        out.properties = ItemProperties(pl, item, bookNumber == coverBook);
        if (HasTerm(out.properties, "cover-image")) p.coverItemId = out.id;
        // Fallback and media-overlay references get the same prefix as the ids they name, so they
        // still resolve in the joined manifest.
        if (!item.fallback.empty()) out.fallback = pl.prefix + item.fallback;
        if (!item.mediaOverlay.empty()) out.mediaOverlay = pl.prefix + item.mediaOverlay;
        ids.insert(item.id);
        p.manifest.push_back(std::move(out));
    }
}

// What the item says it is, in its book's vocabularies; the joined book has
// one navigation document and one cover. EPUB 2 declares nothing: its
// documents going into EPUB 3 say what they hold (the cover is the one
// property it had).
Properties Joiner::ItemProperties(const Placement& pl, const ManifestItem& item,
                                  bool coverBook) const {
    const PackageDocument& pkg = pl.book->Package();
    const bool isCover =
        coverBook && item.id == pkg.coverItemId && item.mediaType.rfind("image/", 0) == 0;
    Properties properties;
    if (pkg.majorVersion >= 3) {
        properties = ResolveProperties(item.properties, pkg.prefixes, TermKind::ItemProperty);
        std::erase_if(properties,
                      [](const MetaTerm& t) { return t.Is("", "nav") || t.Is("", "cover-image"); });
    } else if (epub3_ && !item.link.external && item.mediaType == "application/xhtml+xml") {
        // If the document cannot be located in the book, it gets no content properties.
        if (const auto index = pl.book->Locate(item.link.path)) {
            const std::string held = ContentProperties(*pl.book, *index);
            for (const auto word : Words(held)) properties.push_back({"", "", std::string(word)});
        }
    }
    if (isCover) properties.push_back({"", "", "cover-image"});
    return properties;
}

void Joiner::AddSpineItems(JoinedPackage& p, const Placement& pl, std::set<std::string>& ids) {
    const PackageDocument& pkg = pl.book->Package();
    for (const auto& s : pkg.spine) {
        JoinedItemref r;
        r.idref = pl.prefix + s.idref;
        if (!s.id.empty()) r.id = pl.prefix + s.id;
        r.linear = s.linear;
        if (pkg.majorVersion >= 3)
            r.properties = ResolveProperties(s.properties, pkg.prefixes, TermKind::ItemrefProperty);
        if (epub3_) AddRenditionOverrides(pkg, r.properties);
        // Itemref ids are added to ids so that refinements targeting them are also carried over.
        if (!s.id.empty()) ids.insert(s.id);
        p.spine.push_back(std::move(r));
    }
}

// An itemref whose book's layout differs from the joined book's says so
// itself, unless it already overrides that setting.
void Joiner::AddRenditionOverrides(const PackageDocument& pkg, Properties& properties) {
    const std::string& rendition = ReservedPrefixes().at("rendition");
    for (const auto& [name, fallback] : kRenditionDefaults) {
        const std::string overridePrefix = std::string(name) + "-";
        // A setting is skipped when the itemref already has a rendition property named for it,
        // such as "layout-pre-paginated" for layout.
        if (std::any_of(properties.begin(), properties.end(), [&](const MetaTerm& t) {
                return t.iri == rendition && t.name.rfind(overridePrefix, 0) == 0;
            }))
            continue;
        const auto it = pkg.rendition.find(name);
        const std::string value =
            it == pkg.rendition.end() || it->second.empty() ? fallback : it->second;
        // globalRendition_ was filled by Rendition; a book whose value matches the global one
        // needs no override.
        if (value == globalRendition_[name]) continue;
        properties.push_back({"rendition", rendition, overridePrefix + value});
    }
}

// Another rendition's documents link to one another: each must be a spine
// item, non-linear so that the reading order stays the book's.
void Joiner::DeclareOtherRenditions(JoinedPackage& p, const Placement& pl) {
    int extra = 0;
    for (const auto& x : pl.book->ExtraItems()) {
        // Ids run per book, for example "fb-book01-1" and "fb-book01-2".
        const std::string id = "fb-" + pl.folder + "-" + std::to_string(++extra);
        p.manifest.push_back(
            {id, PercentEncodePath(pl.folder + "/" + x.path), x.mediaType, x.properties, "", ""});
        if (x.content) p.spine.push_back({id, "", {}, false});
    }
}

void Joiner::CarryItemMetas(JoinedPackage& p, const Placement& pl,
                            const std::set<std::string>& ids) {
    for (const auto& [target, r] : pl.book->Package().metadata.itemRefinements) {
        // Refinements whose target is not one of this book's item or itemref ids are not carried
        // over.
        if (!ids.count(target)) continue;
        p.metadata.itemRefinements.push_back({pl.prefix + target, r});
        if (r.property.Is("media", "duration") && ClockSeconds(r.value) > 0)
            mediaDuration_ += ClockSeconds(r.value);
    }
}

// Entries whose target the book lacks are dropped (their children move up):
// a dangling link in the new navigation would make the whole book invalid.
std::vector<NavEntry> Joiner::Convert(const Placement& pl, const std::vector<TocEntry>& entries,
                                      bool flat) {
    std::vector<NavEntry> out;
    for (const auto& e : entries) {
        NavEntry n;
        n.label = e.label;
        n.epubType = e.epubType;
        // Children are converted first, so that a dropped entry can hand its surviving children to
        // its parent in its place.
        std::vector<NavEntry> children = Convert(pl, e.children, flat);
        if (e.link) {
            if (e.link->external || pl.itemPaths.count(e.link->path)) {
                n.href = OutputHref(pl, *e.link);
            } else {
                // Dropped links are counted per book folder, and only the first one is kept, for
                // the warning.
                auto& broken = brokenLinks_[pl.folder];
                if (broken.count++ == 0) {
                    broken.book = pl.book->Path();
                    broken.first = e.link->original;
                }
                out.insert(out.end(), children.begin(), children.end());
                continue;
            }
        }
        // An entry left with neither a target nor any children is dropped.
        if (n.href.empty() && children.empty()) continue;
        // A blank label becomes "Untitled" for a heading, or the linked file's stem otherwise.
        if (IsBlank(n.label)) n.label = n.href.empty() ? "Untitled" : FileStem(e.link->path);
        // In flat mode an entry is kept only if it has a target, and its children follow it as
        // siblings.
        if (flat) {
            if (!n.href.empty()) out.push_back(n);
            out.insert(out.end(), children.begin(), children.end());
        } else {
            n.children = std::move(children);
            out.push_back(std::move(n));
        }
    }
    return out;
}

void Joiner::Navigation(JoinedPackage& p) {
    NavigationEntries(p);
    // One line per book: the IDPF georgia-cfi sample alone has 700 page-list
    // entries that point into its package document by EPUB CFI.
    for (const auto& [folder, broken] : brokenLinks_)
        warnings_.emplace_back(ErrorCode::BrokenLink, broken.book, "",
                               std::to_string(broken.count) + " entr" +
                                   (broken.count == 1 ? "y" : "ies") + ", the first to \"" +
                                   broken.first + "\"");
}

void Joiner::NavigationEntries(JoinedPackage& p) {
    for (const auto& pl : placements_) {
        const PackageDocument& pkg = pl.book->Package();
        NavEntry bookEntry;
        bookEntry.label = TitleOf(*pl.book);
        // Each book's top-level entry links to the first item in its spine.
        bookEntry.href = OutputHref(pl, pkg.Item(pkg.spine.front().idref)->link);
        std::vector<NavEntry> own = Convert(pl, pl.book->Navigation().toc, options_.flatToc);
        if (options_.flatToc) {
            p.toc.push_back(std::move(bookEntry));
            p.toc.insert(p.toc.end(), own.begin(), own.end());
        } else {
            bookEntry.children = std::move(own);
            p.toc.push_back(std::move(bookEntry));
        }
        // Page lists are always flattened and are appended in book order.
        std::vector<NavEntry> pages = Convert(pl, pl.book->Navigation().pageList, true);
        p.pageList.insert(p.pageList.end(), pages.begin(), pages.end());
    }
    const Placement& first = placements_.front();
    // Landmarks come from the first book only: its nav landmarks if it has any, otherwise its
    // guide references whose types LandmarkFor maps and whose targets are in its manifest.
    if (!first.book->Navigation().landmarks.empty()) {
        p.landmarks = Convert(first, first.book->Navigation().landmarks, true);
    } else {
        for (const auto& g : first.book->Package().guide) {
            const std::string type = LandmarkFor(g.type);
            if (type.empty() || !first.itemPaths.count(g.link.path)) continue;
            p.landmarks.push_back(
                {g.title.empty() ? g.type : g.title, OutputHref(first, g.link), type, {}});
        }
    }
    // Landmarks without an epub:type or a target are removed, and this includes headings that
    // Convert kept only for their children.
    std::erase_if(p.landmarks,
                  [](const NavEntry& e) { return e.epubType.empty() || e.href.empty(); });
    // The guide is written only for EPUB 2 output, and it is taken from the first book's
    // references that point into its manifest.
    if (!epub3_) {
        for (const auto& g : first.book->Package().guide)
            if (first.itemPaths.count(g.link.path))
                p.guide.push_back(
                    {g.type, g.title.empty() ? g.type : g.title, OutputHref(first, g.link)});
    }
}

}  // namespace epubmerge
