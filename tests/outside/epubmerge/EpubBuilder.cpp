/*
 * Builds EPUB archives for tests from strings held in memory. Sample() fills a builder with a
 * complete two-chapter book, EPUB 3 or EPUB 2 according to the recipe's version. Put, Remove and
 * Edit then change single entries, and Write saves them with libzip. Entries live in a map keyed
 * by name, while a separate list keeps the order in which each name was first put; Write adds
 * entries to the zip in that order. Edit and Content need the entry to exist already, and Write
 * replaces any file already at the path.
 */
#include "EpubBuilder.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Handles.h"

namespace {

// The container document every sample shares. It names OEBPS/content.opf as the only rootfile, so
// Sample() must put the package document at exactly that path for both versions.
const char* kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
    "media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
    "</container>\n";

// A small SVG used as the cover image and referenced by Chapter3's img element; both versions
// store these same bytes.
const char* kCoverSvg =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"80\"><rect width=\"60\" "
    "height=\"80\" "
    "fill=\"#356\"/></svg>\n";

// Builds EPUB 3 chapter n as XHTML with a bare DOCTYPE, both lang and xml:lang, the title "<title>
// <n>", an h1 "Chapter <n>" and a paragraph with id s<n>. For n = 1 that id is s1, the target of
// the navigation's Section 1.1 link. title and lang are inserted as given, so they must already be
// valid XML text.
std::string Chapter3(const std::string& title, const std::string& lang, int n) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"" +
           lang + "\" xml:lang=\"" + lang +
           "\">\n"
           "<head><title>" +
           title + " " + std::to_string(n) +
           "</title>"
           "<link rel=\"stylesheet\" type=\"text/css\" href=\"../style.css\"/></head>\n"
           "<body><h1>Chapter " +
           std::to_string(n) + "</h1><p id=\"s" + std::to_string(n) + "\">Text of chapter " +
           std::to_string(n) +
           ".</p>"
           "<p><img src=\"../images/cover.svg\" alt=\"cover\"/></p></body>\n</html>\n";
}

// Builds EPUB 2 chapter n as XHTML 1.1. JoinTest expects a join into an EPUB 3 book to replace
// this public DOCTYPE and to remove the Content-Type meta line, indent included, so their spelling
// here must match that test. Unlike Chapter3 it has no lang attribute and no image.
std::string Chapter2(const std::string& title, const std::string& lang, int n) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
           "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"" +
           lang +
           "\">\n<head>\n"
           "  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
           "  <title>" +
           title + " " + std::to_string(n) +
           "</title>\n"
           "  <link rel=\"stylesheet\" type=\"text/css\" href=\"../style.css\" />\n</head>\n"
           "<body><h1>Chapter " +
           std::to_string(n) + "</h1><p id=\"s" + std::to_string(n) + "\">Text of chapter " +
           std::to_string(n) + ".</p></body>\n</html>\n";
}

}  // namespace

// Puts entries in a fixed order. mimetype comes first and is stored uncompressed, as the EPUB
// container format requires of the first zip entry. Then come the container, the stored style
// sheet and the cover, followed by the version's package document, navigation and chapters.
EpubBuilder EpubBuilder::Sample(const BookRecipe& s) {
    EpubBuilder b;
    b.Put("mimetype", "application/epub+zip", true);
    b.Put("META-INF/container.xml", kContainer);
    b.Put("OEBPS/style.css", "body { margin: 0 5%; }\nh1 { text-align: center; }\n", true);
    b.Put("OEBPS/images/cover.svg", kCoverSvg);
    // Any version of 3 or above takes the EPUB 3 branch; every other value, including 2, gives
    // EPUB 2. For example, version 2 writes toc.ncx and Chapter2 documents, and no nav.xhtml.
    if (s.version >= 3) {
        // extraMetadata is spliced in verbatim just before </metadata>, and spineAttributes inside
        // the spine start tag, so both must be well-formed fragments. The cover item carries the
        // cover-image property, and the manifest and spine name only c1 and c2.
        b.Put("OEBPS/content.opf",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
              "unique-identifier=\"uid\">\n"
              "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
              "    <dc:identifier id=\"uid\">" +
                  s.uid +
                  "</dc:identifier>\n"
                  "    <dc:title>" +
                  s.title +
                  "</dc:title>\n"
                  "    <dc:creator id=\"author\">" +
                  s.author +
                  "</dc:creator>\n"
                  "    <meta refines=\"#author\" property=\"role\" "
                  "scheme=\"marc:relators\">aut</meta>\n"
                  "    <dc:language>" +
                  s.language +
                  "</dc:language>\n"
                  "    <meta property=\"dcterms:modified\">2020-01-01T00:00:00Z</meta>\n" +
                  s.extraMetadata +
                  "  </metadata>\n"
                  "  <manifest>\n"
                  "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                  "properties=\"nav\"/>\n"
                  "    <item id=\"c1\" href=\"text/c1.xhtml\" "
                  "media-type=\"application/xhtml+xml\"/>\n"
                  "    <item id=\"c2\" href=\"text/c2.xhtml\" "
                  "media-type=\"application/xhtml+xml\"/>\n"
                  "    <item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n"
                  "    <item id=\"cover\" href=\"images/cover.svg\" media-type=\"image/svg+xml\" "
                  "properties=\"cover-image\"/>\n"
                  "  </manifest>\n"
                  "  <spine " +
                  s.spineAttributes +
                  ">\n"
                  "    <itemref idref=\"c1\"/>\n    <itemref idref=\"c2\"/>\n  "
                  "</spine>\n</package>\n");
        // Lists both chapters and nests Section 1.1 under Chapter One as c1.xhtml#s1, the id
        // Chapter3 writes for n = 1. It also holds one landmark pointing to c1. JoinTest reads
        // these labels and hrefs back from the joined book.
        b.Put("OEBPS/nav.xhtml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
              "xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"" +
                  s.language + "\" xml:lang=\"" + s.language +
                  "\">\n"
                  "<head><title>" +
                  s.title +
                  "</title></head>\n<body>\n"
                  "<nav epub:type=\"toc\"><h1>Contents</h1><ol>\n"
                  "  <li><a href=\"text/c1.xhtml\">Chapter One</a><ol><li><a "
                  "href=\"text/c1.xhtml#s1\">Section 1.1</a></li></ol></li>\n"
                  "  <li><a href=\"text/c2.xhtml\">Chapter Two</a></li>\n"
                  "</ol></nav>\n"
                  "<nav epub:type=\"landmarks\" hidden=\"hidden\"><h2>Landmarks</h2><ol>\n"
                  "  <li><a epub:type=\"bodymatter\" "
                  "href=\"text/c1.xhtml\">Start</a></li>\n</ol></nav>\n"
                  "</body>\n</html>\n");
        // Only c1 and c2 are declared. A test that puts further chapters must edit content.opf
        // itself if it wants them in the manifest or spine.
        b.Put("OEBPS/text/c1.xhtml", Chapter3(s.title, s.language, 1));
        b.Put("OEBPS/text/c2.xhtml", Chapter3(s.title, s.language, 2));
    } else {
        // The EPUB 2 package names its cover through a meta with name "cover", not a cover-image
        // property. It declares the NCX in both the manifest and the spine's toc attribute and
        // adds a guide reference. The creator's opf:role and opf:file-as are what JoinTest expects
        // to reappear as refining meta elements.
        b.Put(
            "OEBPS/content.opf",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
            "unique-identifier=\"uid\">\n"
            "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
            "    <dc:identifier id=\"uid\" opf:scheme=\"UUID\">" +
                s.uid +
                "</dc:identifier>\n"
                "    <dc:title>" +
                s.title +
                "</dc:title>\n"
                "    <dc:creator opf:role=\"aut\" opf:file-as=\"Author, Ann\">" +
                s.author +
                "</dc:creator>\n"
                "    <dc:language>" +
                s.language +
                "</dc:language>\n"
                "    <meta name=\"cover\" content=\"cover\"/>\n" +
                s.extraMetadata +
                "  </metadata>\n"
                "  <manifest>\n"
                "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
                "    <item id=\"c1\" href=\"text/c1.xhtml\" "
                "media-type=\"application/xhtml+xml\"/>\n"
                "    <item id=\"c2\" href=\"text/c2.xhtml\" "
                "media-type=\"application/xhtml+xml\"/>\n"
                "    <item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n"
                "    <item id=\"cover\" href=\"images/cover.svg\" media-type=\"image/svg+xml\"/>\n"
                "  </manifest>\n"
                "  <spine toc=\"ncx\">\n    <itemref idref=\"c1\"/>\n    <itemref idref=\"c2\"/>\n "
                " </spine>\n"
                "  <guide><reference type=\"text\" title=\"Start\" "
                "href=\"text/c1.xhtml\"/></guide>\n"
                "</package>\n");
        // The NCX repeats the uid as dtb:uid and nests navPoint n2 inside n1, hence dtb:depth 2.
        // playOrder counts 1 to 3 across all three points.
        b.Put("OEBPS/toc.ncx",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
              "  <head><meta name=\"dtb:uid\" content=\"" +
                  s.uid +
                  "\"/><meta name=\"dtb:depth\" content=\"2\"/>"
                  "<meta name=\"dtb:totalPageCount\" content=\"0\"/><meta "
                  "name=\"dtb:maxPageNumber\" content=\"0\"/></head>\n"
                  "  <docTitle><text>" +
                  s.title +
                  "</text></docTitle>\n  <navMap>\n"
                  "    <navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>Chapter "
                  "One</text></navLabel>"
                  "<content src=\"text/c1.xhtml\"/>\n"
                  "      <navPoint id=\"n2\" playOrder=\"2\"><navLabel><text>Part "
                  "1.1</text></navLabel>"
                  "<content src=\"text/c1.xhtml#s1\"/></navPoint>\n    </navPoint>\n"
                  "    <navPoint id=\"n3\" playOrder=\"3\"><navLabel><text>Chapter "
                  "Two</text></navLabel>"
                  "<content src=\"text/c2.xhtml\"/></navPoint>\n  </navMap>\n</ncx>\n");
        // EPUB 2 chapters come from Chapter2, so they carry the XHTML 1.1 DOCTYPE and the
        // Content-Type meta.
        b.Put("OEBPS/text/c1.xhtml", Chapter2(s.title, s.language, 1));
        b.Put("OEBPS/text/c2.xhtml", Chapter2(s.title, s.language, 2));
    }
    return b;
}

// Putting a name that already exists keeps its first position in order_, so putting mimetype again
// leaves it first; only a new name is appended. store chooses an uncompressed entry in Write, and
// false means deflate.
EpubBuilder& EpubBuilder::Put(const std::string& name, const std::string& content, bool store) {
    if (!entries_.count(name)) order_.push_back(name);
    entries_[name] = {content, store};
    return *this;
}

// Drops the entry and, by erase-remove, every occurrence of its name in order_. Removing a name
// that was never put changes nothing.
EpubBuilder& EpubBuilder::Remove(const std::string& name) {
    entries_.erase(name);
    order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
    return *this;
}

// map::at throws std::out_of_range for a name never put or already removed. The returned reference
// refers to the map's entry and stays usable until that entry is removed.
const std::string& EpubBuilder::Content(const std::string& name) const {
    return entries_.at(name).content;
}

// Replaces only the first match of from, and the match must exist: otherwise a logic_error names
// the text and the entry, so a test whose expected text drifted fails instead of building an
// unedited book. For example, Edit("OEBPS/content.opf", "</metadata>", "</metadta>") makes the
// unreadable package in JoinTest's Refusals table.
EpubBuilder& EpubBuilder::Edit(const std::string& name, const std::string& from,
                               const std::string& to) {
    std::string& text = entries_.at(name).content;
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("EpubBuilder::Edit: \"" + from + "\" not in " + name);
    text.replace(at, from.size(), to);
    return *this;
}

// ZIP_CREATE | ZIP_TRUNCATE replaces an existing file at path instead of adding to it.
void EpubBuilder::Write(const std::string& path) const {
    int error = 0;
    epubmerge::ZipArchive archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    zip_t* z = archive.get();
    if (!z) throw std::runtime_error("EpubBuilder: cannot create " + path);
    // Walking order_ rather than the map keeps insertion order. The map alone sorts names, and
    // "META-INF/..." and "OEBPS/..." would then come before "mimetype", because uppercase letters
    // sort first.
    for (const auto& name : order_) {
        const Entry& e = entries_.at(name);
        // libzip frees the copy, but keeps no zero-length buffer to free.
        void* copy = e.content.empty() ? nullptr : std::malloc(e.content.size());
        if (copy) std::memcpy(copy, e.content.data(), e.content.size());
        // The malloc'd copy is handed to the source with freep set to 1, so the builder's own
        // strings are untouched and it can be written again.
        zip_source_t* src = zip_source_buffer(z, copy, e.content.size(), 1);
        // A negative index means libzip refused the entry. ZIP_FL_ENC_UTF_8 marks the name as
        // UTF-8.
        const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("EpubBuilder: cannot add " + name);
        // Level 9 matters only for deflate. Stored entries are how Sample() keeps mimetype and
        // style.css uncompressed, and JoinTest checks that they stay that way after a join.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index),
                                 e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    // libzip compresses and writes the archive at zip_close, so disk errors surface here rather
    // than in the loop.
    if (zip_close(z) != 0) throw std::runtime_error("EpubBuilder: cannot write " + path);
    archive.release();  // closed and saved
}
