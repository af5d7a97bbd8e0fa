/*
 * Joins several EPUB files into one. All inputs are opened first, on two threads where the machine
 * allows. A Joiner then merges their metadata, manifests, spines and navigation into a
 * JoinedPackage, prefixing every id with the book's folder prefix and moving every path under that
 * folder. The output archive then receives the container files, the new package and navigation
 * documents, and the input entries copied under their folders. Joiner::build must run before
 * placements() is read, because place() fills the placements that writeBooks walks. Warnings keep
 * the order of the input list.
 */
#include "EpubMerger.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "EntrySources.h"
#include "InputBook.h"
#include "JoinedPackage.h"
#include "OutputArchive.h"

namespace epubmerge {
namespace {

// Builds a random UUID as a URN. The generator's seed mixes two random_device draws with the
// steady clock, so it varies even where random_device gives poor values.
std::string newUuid() {
    std::random_device device;
    std::mt19937_64 gen(
        (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uint8_t b[16];
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    // Forces the version nibble to 4 and the top two bits of byte 8 to binary 10, which is the
    // standard random-UUID layout.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string s = "urn:uuid:";
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 groups of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

// The current time in UTC, to the second, with a trailing Z. It is used as the package's modified
// date.
std::string nowUtc() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string fileStem(const std::string& path) {
    // Keeps the part after the last slash, or the whole path when there is no slash.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // Requiring dot > 0 keeps a name that only starts with a dot whole. For example, "a/b.epub"
    // gives "b" and ".epub" stays ".epub".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Seconds in a SMIL clock value ("0:32:29.5", "12.3s", "500ms", "2min"), or -1.
double clockSeconds(const std::string& value) {
    try {
        // Colon form: each part multiplies the running total by 60. For example, "0:32:29.5" gives
        // (0*60+32)*60+29.5 = 1949.5.
        if (value.find(':') != std::string::npos) {
            double total = 0;
            std::size_t start = 0;
            while (true) {
                const auto colon = value.find(':', start);
                // When no colon is left, substr takes the rest of the string. A part stod cannot
                // read throws, and the catch turns that into -1.
                total = total * 60 + std::stod(value.substr(start, colon - start));
                if (colon == std::string::npos) return total;
                start = colon + 1;
            }
        }
        std::size_t used = 0;
        // Here used counts the characters stod parsed, so for "500ms" the number is 500 and the
        // unit is "ms", giving 0.5. A unit not listed falls through to -1.
        const double n = std::stod(value, &used);
        const std::string unit = value.substr(used);
        if (unit.empty() || unit == "s") return n;
        if (unit == "ms") return n / 1000;
        if (unit == "min") return n * 60;
        if (unit == "h") return n * 3600;
    } catch (...) {
    }
    return -1;
}

std::string clockValue(double seconds) {
    // Rounds to whole milliseconds. For example, 3725.5 s is 3725500 ms, which prints
    // "1:02:05.500". Hours are not padded and may exceed two digits.
    const long long ms = std::llround(seconds * 1000);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buf;
}

// Properties we may carry on a <meta refines>: the unprefixed vocabulary and
// the reserved prefixes, which need no prefix declaration.
bool carriableProperty(const std::string& property) {
    // A property without a colon belongs to the default vocabulary. With a colon, only the listed
    // prefixes pass: "media:duration" is kept and "foo:bar" is dropped.
    const auto colon = property.find(':');
    if (colon == std::string::npos) return true;
    static const std::set<std::string> reserved = {"a11y", "dcterms",   "marc",   "media",
                                                   "onix", "rendition", "schema", "xsd"};
    return reserved.count(property.substr(0, colon)) != 0;
}

// Guide types that have an EPUB 3 landmark.
std::string landmarkFor(const std::string& guideType) {
    // Most guide types keep their name. The ones that change are text→bodymatter,
    // title-page→titlepage, acknowledgements→acknowledgments and notes→rearnotes.
    static const std::pair<const char*, const char*> table[] = {
        {"cover", "cover"},
        {"title-page", "titlepage"},
        {"toc", "toc"},
        {"text", "bodymatter"},
        {"preface", "preface"},
        {"foreword", "foreword"},
        {"copyright-page", "copyright-page"},
        {"index", "index"},
        {"glossary", "glossary"},
        {"acknowledgements", "acknowledgments"},
        {"bibliography", "bibliography"},
        {"colophon", "colophon"},
        {"dedication", "dedication"},
        {"epigraph", "epigraph"},
        {"loi", "loi"},
        {"lot", "lot"},
        {"notes", "rearnotes"}};
    for (const auto& [from, to] : table)
        if (guideType == from) return to;
    // Returns empty for any other type, and the caller skips that guide entry.
    return {};
}

// Each rendition property paired with the value that stands when a book sets none. It is used both
// to choose the book-wide value and to decide which itemrefs need overrides.
const char* kRenditionDefaults[][2] = {
    {"layout", "reflowable"}, {"orientation", "auto"}, {"spread", "auto"}, {"flow", "auto"}};

// One input as it goes into the output.
struct Placement {
    // Not owned: this points into the books vector in run(), which outlives the Joiner and
    // writeBooks.
    const InputBook* book;
    std::string folder;               // "book01"
    std::string prefix;               // "book01-", for ids
    // Holds internal items only. convert and the guide-based landmarks use it to drop links into
    // files the manifest does not list.
    std::set<std::string> itemPaths;  // entries the kept manifest lists
};

// External links pass through untouched. Internal ones are rebased into the book's folder and
// percent-encoded, and then the fragment is added back. For example, "text/ch1.xhtml" with
// fragment "p3" in book01 becomes "book01/text/ch1.xhtml#p3".
std::string outputHref(const Placement& p, const ResolvedLink& link) {
    if (link.external) return link.original;
    std::string href = percentEncodePath(p.folder + "/" + link.path);
    if (!link.fragment.empty()) href += "#" + link.fragment;
    return href;
}

// Holds references to the options, books and warnings of run(), so it must not outlive that call.
class Joiner {
  public:
    Joiner(const MergeOptions& options, std::vector<std::unique_ptr<InputBook>>& books,
           Warnings& warnings)
        : options_(options), books_(books), warnings_(warnings) {}

    // The order matters. place() fills placements_, which every later step reads. epub3_ is set
    // before the steps that branch on it. rendition() fills globalRendition_, which
    // manifestAndSpine compares against.
    JoinedPackage build() {
        place();
        JoinedPackage p;
        // Starting at 2 means the highest input version wins, so a single EPUB 3 input makes the
        // whole output EPUB 3.
        p.majorVersion = 2;
        for (const auto& b : books_)
            p.majorVersion = std::max(p.majorVersion, b->package().majorVersion);
        epub3_ = p.majorVersion >= 3;
        p.uniqueIdentifier = newUuid();
        p.modified = nowUtc();
        metadata(p);
        rendition(p);
        manifestAndSpine(p);
        navigation(p);
        return p;
    }

    const std::vector<Placement>& placements() const { return placements_; }

  private:
    void place() {
        // Uses at least two digits, widened for long lists. For example, 150 books give width 3
        // and folders "book001" through "book150". Equal widths keep the folder names sorting in
        // list order.
        const std::size_t width = std::max<std::size_t>(2, std::to_string(books_.size()).size());
        for (std::size_t i = 0; i < books_.size(); ++i) {
            std::string number = std::to_string(i + 1);
            number.insert(0, width - number.size(), '0');
            Placement pl{books_[i].get(), "book" + number, "book" + number + "-", {}};
            for (const auto& item : pl.book->package().manifest)
                if (!item.link.external) pl.itemPaths.insert(item.link.path);
            placements_.push_back(std::move(pl));
        }
    }

    std::string titleOf(const InputBook& book) const {
        const std::string& t = book.package().title;
        // A book with no title falls back to its file name without the extension.
        return t.empty() ? fileStem(book.path()) : t;
    }

    void metadata(JoinedPackage& p) {
        // The title option wins; otherwise the first book's title is used.
        p.title = options_.title ? *options_.title : titleOf(*books_.front());
        // Authors given in the options replace every creator, each with the role "aut". Otherwise,
        // creators are merged in list order, and an exact name seen before is skipped.
        if (!options_.authors.empty()) {
            for (const auto& a : options_.authors) p.creators.push_back({a, "aut", ""});
        } else {
            std::set<std::string> seen;
            for (const auto& b : books_)
                for (const auto& c : b->package().creators)
                    if (seen.insert(c.name).second) p.creators.push_back(c);
        }
        std::set<std::string> seenLanguages;
        for (const auto& b : books_)
            for (const auto& l : b->package().languages)
                if (seenLanguages.insert(lower(l)).second) p.languages.push_back(l);
        if (p.languages.empty()) {
            // Kindle's converter and some readers reject a book without a language.
            warnings_.emplace_back(ErrorCode::MissingLanguage, "", "",
                                   "the joined book says \"und\", undetermined");
            p.languages.push_back("und");
        }
        // The page progression comes from the first book alone.
        p.pageProgression = books_.front()->package().pageProgression;
        if (epub3_) {
            // Media overlay styling of the first book that has any.
            for (const char* key : {"media:active-class", "media:playback-active-class"})
                for (const auto& b : books_) {
                    // For each key, the first book in list order that has it supplies the value,
                    // and the break stops the search there.
                    const auto it = b->package().globalMetas.find(key);
                    if (it != b->package().globalMetas.end()) {
                        p.globalMetas[key] = it->second;
                        break;
                    }
                }
        }
    }

    // A fixed-layout book joined with reflowable ones keeps its layout through
    // per-item overrides; a setting all books share becomes the book's own.
    void rendition(JoinedPackage& p) {
        // EPUB 2 has no rendition properties, so globalRendition_ stays empty.
        if (!epub3_) return;
        for (const auto& [name, fallback] : kRenditionDefaults) {
            std::set<std::string> values;
            for (const auto& b : books_) {
                const auto it = b->package().rendition.find(name);
                // A missing or empty setting counts as the default value.
                values.insert(it == b->package().rendition.end() || it->second.empty()
                                  ? fallback
                                  : it->second);
            }
            // If every book says "pre-paginated" for layout, that becomes global. If one is fixed
            // and one reflowable, two values are seen, so the global stays "reflowable" and the
            // fixed book gets per-item overrides later.
            const std::string global = values.size() == 1 ? *values.begin() : fallback;
            globalRendition_[name] = global;
            // A global equal to the default is not written, since it would say nothing.
            if (global != fallback) p.globalMetas[std::string("rendition:") + name] = global;
        }
    }

    void manifestAndSpine(JoinedPackage& p) {
        // coverFrom counts books from 1 and defaults to 1. A value of 0 passes the check in run()
        // but matches no book, so no item is marked as the cover.
        const int coverBook = options_.coverFrom.value_or(1);
        std::set<std::string> boundTypes;
        for (std::size_t bi = 0; bi < placements_.size(); ++bi) {
            const Placement& pl = placements_[bi];
            const PackageDocument& pkg = pl.book->package();
            std::set<std::string> ids;
            for (const auto& item : pkg.manifest) {
                JoinedItem out;
                out.id = pl.prefix + item.id;
                out.href = outputHref(pl, item.link);
                out.mediaType = item.mediaType;
                std::string properties =
                    withoutWord(withoutWord(item.properties, "nav"), "cover-image");
                // An item is the cover only if it is in the chosen book, is the item that book's
                // package names as its cover, and has an image media type.
                const bool isCover = static_cast<int>(bi) + 1 == coverBook &&
                                     item.id == pkg.coverItemId &&
                                     item.mediaType.rfind("image/", 0) == 0;
                if (isCover) {
                    p.coverItemId = out.id;
                    properties = properties.empty() ? "cover-image" : properties + " cover-image";
                }
                // For an EPUB 2 input the properties are rebuilt from scratch. Only cover-image
                // survives, and XHTML documents are scanned for what they hold, but only when the
                // output is EPUB 3.
                if (pkg.majorVersion < 3) {
                    // EPUB 2 declares nothing; its documents going into EPUB 3 say
                    // what they hold (the cover is the one property it had).
                    properties = isCover ? "cover-image" : "";
                    if (epub3_ && !item.link.external && item.mediaType == "application/xhtml+xml")
                        if (const auto index = pl.book->archive().locate(item.link.path))
                            properties = contentProperties(pl.book->archive().handle(), *index);
                }
                out.properties = properties;
                // Fallback and media-overlay values are ids within the same book, so they get the
                // same prefix.
                if (!item.fallback.empty()) out.fallback = pl.prefix + item.fallback;
                if (!item.mediaOverlay.empty()) out.mediaOverlay = pl.prefix + item.mediaOverlay;
                // The set collects this book's item and spine ids, so that an item meta is kept
                // only when it refines one of them.
                ids.insert(item.id);
                p.manifest.push_back(std::move(out));
            }
            for (const auto& s : pkg.spine) {
                JoinedItemref r;
                r.idref = pl.prefix + s.idref;
                if (!s.id.empty()) r.id = pl.prefix + s.id;
                r.linear = s.linear;
                // Itemref properties from EPUB 2 books are dropped.
                r.properties = pkg.majorVersion >= 3 ? s.properties : std::string();
                if (epub3_) {
                    // An override is added unless the itemref already sets that property or the
                    // book's value equals the global one. For example, a fixed-layout book among
                    // reflowable ones gets "rendition:layout-pre-paginated" on each of its
                    // itemrefs.
                    for (const auto& [name, fallback] : kRenditionDefaults) {
                        const std::string overridePrefix = std::string("rendition:") + name + "-";
                        if (r.properties.find(overridePrefix) != std::string::npos) continue;
                        const auto it = pkg.rendition.find(name);
                        const std::string value =
                            it == pkg.rendition.end() || it->second.empty() ? fallback : it->second;
                        if (value == globalRendition_[name]) continue;
                        if (!r.properties.empty()) r.properties += ' ';
                        r.properties += overridePrefix + value;
                    }
                }
                if (!s.id.empty()) ids.insert(s.id);
                p.spine.push_back(std::move(r));
            }
            // Another rendition's documents link to one another: each must be a
            // spine item, non-linear so that the reading order stays the book's.
            int extra = 0;
            for (const auto& x : pl.book->extraItems()) {
                // Ids run "fb-book01-1", "fb-book01-2" and so on for each book. The "fb-" start
                // keeps them apart from the "book01-" ids of the book's own items.
                const std::string id = "fb-" + pl.folder + "-" + std::to_string(++extra);
                p.manifest.push_back({id, percentEncodePath(pl.folder + "/" + x.path), x.mediaType,
                                      x.properties, "", ""});
                // Only content documents join the spine, and they join as non-linear.
                if (x.content) p.spine.push_back({id, "", "", false});
            }
            double duration = 0;
            for (const auto& m : pkg.itemMetas) {
                if (!ids.count(m.refines) || !carriableProperty(m.property)) continue;
                p.itemMetas.push_back({pl.prefix + m.refines, m.property, m.scheme, m.value});
                // The durations of a book's media overlays are summed. Values clockSeconds cannot
                // read, or that are not positive, are skipped.
                if (m.property == "media:duration" && clockSeconds(m.value) > 0)
                    duration += clockSeconds(m.value);
            }
            // Builds the total across all books. For example, "0:30:00" plus "45min" is 4500 s,
            // which is written as "1:15:00.000".
            mediaDuration_ += duration;
            // For each media type, the first book binding it wins. The handler must be an id of
            // that same book.
            for (const auto& [mediaType, handler] : pkg.bindings)
                if (ids.count(handler) && boundTypes.insert(mediaType).second)
                    p.bindings.emplace_back(mediaType, pl.prefix + handler);
        }
        if (epub3_ && mediaDuration_ > 0)
            p.globalMetas["media:duration"] = clockValue(mediaDuration_);
        // The nav document is listed only for EPUB 3 output, while the NCX is listed for every
        // output.
        if (epub3_)
            p.manifest.push_back({kNavItemId, kNavEntry, "application/xhtml+xml", "nav", "", ""});
        p.manifest.push_back({kNcxItemId, kNcxEntry, "application/x-dtbncx+xml", "", "", ""});
    }

    // Entries whose target the book lacks are dropped (their children move up):
    // a dangling link in the new navigation would make the whole book invalid.
    std::vector<NavEntry> convert(const Placement& pl, const std::vector<TocEntry>& entries,
                                  bool flat) {
        std::vector<NavEntry> out;
        for (const auto& e : entries) {
            NavEntry n;
            n.label = e.label;
            n.epubType = e.epubType;
            std::vector<NavEntry> children = convert(pl, e.children, flat);
            if (e.link) {
                // A target is kept when it is external or its file is in this book's manifest. The
                // fragment is not checked.
                if (e.link->external || pl.itemPaths.count(e.link->path)) {
                    n.href = outputHref(pl, *e.link);
                } else {
                    auto& broken = brokenLinks_[pl.folder];
                    // Counts the broken links of each folder and remembers only the first one, for
                    // the single warning.
                    if (broken.count++ == 0) {
                        broken.book = pl.book->path();
                        broken.first = e.link->original;
                    }
                    out.insert(out.end(), children.begin(), children.end());
                    continue;
                }
            }
            // An entry with neither a target nor children left is dropped.
            if (n.href.empty() && children.empty()) continue;
            // A pure grouping entry with no label becomes "Untitled". A linked entry with no label
            // takes the file name of its target.
            if (n.label.empty()) n.label = n.href.empty() ? "Untitled" : fileStem(e.link->path);
            // In flat mode, the entry goes first and its children follow at the same level. A
            // grouping entry without a target disappears, but its children stay.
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

    void navigation(JoinedPackage& p) {
        navigationEntries(p);
        // One line per book: the IDPF georgia-cfi sample alone has 700 page-list
        // entries that point into its package document by EPUB CFI.
        for (const auto& [folder, broken] : brokenLinks_)
            warnings_.emplace_back(ErrorCode::BrokenLink, broken.book, "",
                                   std::to_string(broken.count) + " entr" +
                                       (broken.count == 1 ? "y" : "ies") + ", the first to \"" +
                                       broken.first + "\"");
    }

    void navigationEntries(JoinedPackage& p) {
        for (const auto& pl : placements_) {
            const PackageDocument& pkg = pl.book->package();
            NavEntry bookEntry;
            bookEntry.label = titleOf(*pl.book);
            // Each book's top entry points at its first spine item. This relies on the book having
            // a spine whose first idref is in its manifest.
            bookEntry.href = outputHref(pl, pkg.item(pkg.spine.front().idref)->link);
            std::vector<NavEntry> own = convert(pl, pl.book->navigation().toc, options_.flatToc);
            // In flat mode the book entry is followed by its own entries at the same level.
            // Otherwise, the book's entries nest under it.
            if (options_.flatToc) {
                p.toc.push_back(std::move(bookEntry));
                p.toc.insert(p.toc.end(), own.begin(), own.end());
            } else {
                bookEntry.children = std::move(own);
                p.toc.push_back(std::move(bookEntry));
            }
            // Page lists are always flattened and appended in list order.
            std::vector<NavEntry> pages = convert(pl, pl.book->navigation().pageList, true);
            p.pageList.insert(p.pageList.end(), pages.begin(), pages.end());
        }
        // Landmarks come from the first book alone. Its navigation landmarks are used when
        // present; otherwise its guide entries are translated.
        const Placement& first = placements_.front();
        if (!first.book->navigation().landmarks.empty()) {
            p.landmarks = convert(first, first.book->navigation().landmarks, true);
        } else {
            for (const auto& g : first.book->package().guide) {
                const std::string type = landmarkFor(g.type);
                // Guide types without a landmark are skipped, as are targets not in the manifest.
                if (type.empty() || !first.itemPaths.count(g.link.path)) continue;
                p.landmarks.push_back(
                    {g.title.empty() ? g.type : g.title, outputHref(first, g.link), type, {}});
            }
        }
        // A landmark needs both an epub:type and a target, or it is removed.
        std::erase_if(p.landmarks,
                      [](const NavEntry& e) { return e.epubType.empty() || e.href.empty(); });
        // An EPUB 2 output also gets a guide from the first book, keeping every type whose target
        // is in its manifest.
        if (!epub3_) {
            for (const auto& g : first.book->package().guide)
                if (first.itemPaths.count(g.link.path))
                    p.guide.push_back(
                        {g.type, g.title.empty() ? g.type : g.title, outputHref(first, g.link)});
        }
    }

    const MergeOptions& options_;
    std::vector<std::unique_ptr<InputBook>>& books_;
    Warnings& warnings_;
    std::vector<Placement> placements_;
    // Filled by rendition() and read for each itemref in manifestAndSpine.
    std::map<std::string, std::string> globalRendition_;
    bool epub3_ = true;
    // The sum of all kept media:duration values, in seconds.
    double mediaDuration_ = 0;
    struct Broken {
        std::string book;
        int count = 0;
        std::string first;
    };
    std::map<std::string, Broken> brokenLinks_;  // by folder
};

// The entries of a book that belong to its container rather than to the book:
// the joined book has its own mimetype, container, and encryption list.
bool isContainerEntry(const std::string& name) {
    // Matches the mimetype entry and anything under META-INF/, which the joined book writes
    // itself.
    return name == "mimetype" || name.rfind("META-INF/", 0) == 0;
}

void entryTime(zip_t* in, std::uint64_t index, const RawZipEntry* raw, std::uint16_t& dosTime,
               std::uint16_t& dosDate) {
    // The time from the input's own directory record is used as it is.
    if (raw) {
        dosTime = raw->dosTime;
        dosDate = raw->dosDate;
        return;
    }
    // Without a raw record, the time starts as now, and libzip's modification time replaces it
    // when one is available.
    dosNow(dosTime, dosDate);
    zip_stat_t st;
    if (zip_stat_index(in, index, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME)) {
        std::tm tm{};
        localtime_r(&st.mtime, &tm);
        // DOS dates start at 1980, so an earlier time keeps the value for now.
        if (tm.tm_year >= 80) {
            // Seconds are halved because the format has two-second steps. For example, 14:30:07
            // packs as (14<<11)|(30<<5)|3.
            dosTime =
                static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
            dosDate = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) |
                                                 tm.tm_mday);
        }
    }
}

void writeBooks(OutputArchive& out, const std::vector<Placement>& placements, bool epub3,
                const std::string& uniqueIdentifier, Warnings& warnings,
                std::vector<std::string>& obfuscated) {
    // One font key for the whole output, derived from the new unique identifier, so fonts from
    // every book share it.
    const FontObfuscation newKey =
        FontObfuscation::forBook(ObfuscationAlgorithm::Idpf, uniqueIdentifier);
    for (const auto& pl : placements) {
        const InputBook& book = *pl.book;
        zip_t* in = book.archive().handle();
        std::set<std::string> upgrade;  // EPUB 2 content documents going into EPUB 3
        // Only an EPUB 2 book going into an EPUB 3 output needs its XHTML documents upgraded.
        if (epub3 && book.package().majorVersion < 3)
            for (const auto& item : book.package().manifest)
                if (!item.link.external && item.mediaType == "application/xhtml+xml")
                    upgrade.insert(item.link.path);
        std::set<std::string> written;
        bool recompressed = false;
        const zip_int64_t count = zip_get_num_entries(in, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<std::uint64_t>(i);
            const char* raw = zip_get_name(in, index, 0);
            if (!raw) continue;
            const std::string name = raw;
            // Skips empty names, folder entries ending in '/', and container entries.
            if (name.empty() || name.back() == '/' || isContainerEntry(name)) continue;
            // The book's own package document is superseded by the joined one;
            // copied, it would only be a file no manifest declares.
            if (name == book.package().entry) continue;
            if (!isSafeEntryName(name)) {
                warnings.emplace_back(ErrorCode::UnsafeEntryName, book.path(), name, "");
                continue;
            }
            // When two entries share a name, only the first is written and the second is reported.
            if (!written.insert(name).second) {
                warnings.emplace_back(ErrorCode::DuplicateEntry, book.path(), name, "");
                continue;
            }
            const std::string target = pl.folder + "/" + name;
            const RawZipEntry* rawEntry = book.rawEntry(index);
            std::uint16_t dosTime = 0, dosDate = 0;
            entryTime(in, index, rawEntry, dosTime, dosDate);
            // A font keyed in its own book is re-encoded from that key to the new one. Its output
            // name is collected for encryption.xml.
            if (const FontObfuscation* key = book.obfuscationOf(name)) {
                RekeyedFontStream stream(in, index, *key, newKey);
                out.addStream(target, dosTime, dosDate, stream, book.path(), name);
                obfuscated.push_back(target);
            } else if (upgrade.count(name)) {
                UpgradedDocumentStream stream(in, index);
                out.addStream(target, dosTime, dosDate, stream, book.path(), name);
                if (stream.keptInternalSubset())
                    warnings.emplace_back(ErrorCode::ContentUpgrade, book.path(), name,
                                          "its DOCTYPE declares entities and was kept");
            } else if (!rawEntry ||
                       !out.addRawCopy(target, book.fd(), book.fileSize(), *rawEntry)) {
                // An archive whose directory we cannot read ourselves, an entry
                // compressed with a method EPUB does not allow, or a damaged
                // local header: libzip may still read it.
                EntryStream stream(in, index);
                out.addStream(target, dosTime, dosDate, stream, book.path(), name);
                recompressed = true;
            }
        }
        // The warning is given once per book, however many of its entries were recompressed.
        if (recompressed) warnings.emplace_back(ErrorCode::Recompressed, book.path(), "", "");
    }
}

// Books are independent of one another until they are joined, and opening
// them (libzip's directory, the package document, the navigation) is what a
// long list spends its time on before the first byte is written: two at a time
// on a machine that has two cores. Warnings and refusals keep the list's order.
std::vector<std::unique_ptr<InputBook>> openBooks(const std::vector<std::string>& paths,
                                                  Warnings& warnings,
                                                  std::vector<MergeError>& errors) {
    const std::size_t count = paths.size();
    // Each slot is filled by whichever thread takes its index, so every result keeps the position
    // of its path.
    std::vector<std::unique_ptr<InputBook>> books(count);
    // Each book gets its own warnings vector, so the threads never write to a shared one.
    std::vector<Warnings> bookWarnings(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic counter hands out each index exactly once. The loop ends when an index
        // reaches count.
        for (std::size_t i; (i = next++) < count;) {
            try {
                books[i] = std::make_unique<InputBook>(paths[i], bookWarnings[i]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::thread helper;
    // The helper is started only when there is more than one book and more than one core.
    if (count > 1 && std::thread::hardware_concurrency() > 1) {
        try {
            helper = std::thread(work);
        } catch (const std::system_error&) {
            // No thread to be had: this one opens them all.
        }
    }
    // This thread opens books too, and the helper is joined before any result is read.
    work();
    if (helper.joinable()) helper.join();
    for (std::size_t i = 0; i < count; ++i) {
        warnings.insert(warnings.end(), bookWarnings[i].begin(), bookWarnings[i].end());
        if (!failures[i]) continue;
        try {
            // Only MergeError is caught here. Any other exception leaves openBooks.
            std::rethrow_exception(failures[i]);
        } catch (const MergeError& e) {
            errors.push_back(e);
        }
    }
    return books;
}

}  // namespace

EpubMerger::EpubMerger(MergeOptions options) : options_(std::move(options)) {}

Warnings EpubMerger::run() {
    errors_.clear();
    Warnings warnings;
    if (options_.inputs.empty())
        throw MergeError(ErrorCode::BadArguments, "", "", "no books to join");
    if (options_.output.empty())
        throw MergeError(ErrorCode::BadArguments, "", "", "no output file (--output=OUT)");
    // Accepts values from 0 to the number of inputs.
    if (options_.coverFrom &&
        (*options_.coverFrom < 0 || *options_.coverFrom > static_cast<int>(options_.inputs.size())))
        throw MergeError(ErrorCode::BadArguments, "", "", "--cover-from names no book of the list");

    std::vector<std::unique_ptr<InputBook>> books = openBooks(options_.inputs, warnings, errors_);
    // Every book is opened before anything is reported. errors_ keeps every failure, and the first
    // one is thrown.
    if (!errors_.empty()) throw errors_.front();

    Joiner joiner(options_, books, warnings);
    // The join runs before the output exists, so a failure here leaves no temporary file behind.
    const JoinedPackage package = joiner.build();
    const bool epub3 = package.majorVersion >= 3;

    OutputArchive out(options_.output);
    // The mimetype entry goes first and uncompressed, as EPUB's container format requires.
    out.addBuffer("mimetype", "application/epub+zip", true);
    out.addBuffer("META-INF/container.xml", writeContainer(), false);
    std::vector<std::string> obfuscated;
    out.addBuffer(kPackageEntry, writePackageDocument(package), false);
    if (epub3) out.addBuffer(kNavEntry, writeNavigationDocument(package), false);
    out.addBuffer(kNcxEntry, writeNcx(package), false);
    // The books follow the generated documents. encryption.xml comes after them, because the
    // re-keyed font names are known only once the fonts are written.
    writeBooks(out, joiner.placements(), epub3, package.uniqueIdentifier, warnings, obfuscated);
    if (!obfuscated.empty())
        out.addBuffer("META-INF/encryption.xml", writeEncryption(obfuscated), false);
    // Anything thrown before this point leaves the target untouched, because the archive's
    // destructor removes the temporary file.
    out.commit();
    return warnings;
}

}  // namespace epubmerge
