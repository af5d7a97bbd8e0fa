/*
 * Reads what a book offers to navigate by, from an EPUB 3 navigation document or an NCX, and finds
 * the heading that names a content document. Each entry point first decodes HTML entities, parses
 * the result with pugixml and cleans the tree. It then walks the lists recursively into TocEntry
 * trees, resolving every href against the document's own entry name. Recursion stops at depth 64,
 * and input that is not well-formed gives nothing (or "" for a heading).
 */
#include "TableOfContents.h"

#include <pugixml.hpp>

#include "HtmlEntities.h"
#include "PackageDocument.h"
#include "SafeText.h"
#include "TextTools.h"
#include "XmlNodes.h"

namespace epubmerge {
namespace {

using xml::Child;
using xml::LocalName;

// Matches any prefix, so epub:type is found however the namespace is bound; the first such
// attribute wins, and a node without one gives "".
std::string EpubType(const pugi::xml_node& node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view n = a.name();
        if (n.size() > 5 && n.substr(n.size() - 5) == ":type") return a.value();
    }
    return {};
}

std::string AllText(const pugi::xml_node& node) {
    std::string text;
    // Joins every descendant text node in document order before collapsing space, so "Chapter
    // <em>One</em>" becomes one label.
    for (pugi::xpath_node d : node.select_nodes(".//text()")) text += d.node().value();
    return CollapseSpace(text);
}

// A nav's list: each <li> holds an <a> or a <span> and, optionally, an <ol>.
std::vector<TocEntry> ReadList(const pugi::xml_node& ol, const std::string& entry, int depth) {
    std::vector<TocEntry> out;
    // Lists nested deeper than this give no entries; the parent keeps an empty children list.
    if (depth > 64) return out;  // hostile nesting; no real book goes this deep
    for (pugi::xml_node li = ol.first_child(); li; li = li.next_sibling()) {
        if (li.type() != pugi::node_element || LocalName(li) != "li") continue;
        TocEntry e;
        for (pugi::xml_node c = li.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            const auto name = LocalName(c);
            // The first <a> or <span> sets the entry; a later one is looked at only while it has
            // found neither label nor link. With no text, the label falls back to the title
            // attribute.
            if ((name == "a" || name == "span") && e.label.empty() && !e.link) {
                e.label = AllText(c);
                if (e.label.empty()) e.label = CollapseSpace(c.attribute("title").value());
                e.epubType = EpubType(c);
                const char* href = c.attribute("href").value();
                // A <span>, or an <a> with an empty href, leaves the entry without a link: a
                // heading that only groups its children.
                if (name == "a" && *href) e.link = ResolveHref(entry, href);
            } else if (name == "ol") {
                // When an <li> holds several <ol>, the last one read gives the children.
                e.children = ReadList(c, entry, depth + 1);
            }
        }
        // Every <li> makes an entry, even one with neither <a> nor <span> (empty label, no link).
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<TocEntry> ReadNavPoints(const pugi::xml_node& parent, std::string_view pointName,
                                    const std::string& entry, int depth) {
    std::vector<TocEntry> out;
    if (depth > 64) return out;
    for (pugi::xml_node p = parent.first_child(); p; p = p.next_sibling()) {
        if (p.type() != pugi::node_element || LocalName(p) != pointName) continue;
        TocEntry e;
        e.label = AllText(Child(p, "navLabel"));
        const char* src = Child(p, "content").attribute("src").value();
        if (*src) e.link = ResolveHref(entry, src);
        // Nested pageTargets are read the same way, since the same point name is passed down.
        e.children = ReadNavPoints(p, pointName, entry, depth + 1);
        out.push_back(std::move(e));
    }
    return out;
}

// Navigation documents and NCX files are read as EPUB 2 documents are: with
// HTML's entities, which books label their entries with (`<text>&nbsp;</text>`,
// `&mdash;`) though XML alone does not know them. Labels and hrefs go into the
// joined navigation: nothing XML forbids.
bool LoadWithHtmlEntities(std::string_view xml, pugi::xml_document& doc) {
    const std::string decoded = DecodeHtmlEntities(xml);
    if (!doc.load_buffer(decoded.data(), decoded.size())) return false;
    // The count of cleaned values is dropped here: unlike the package document, navigation raises
    // no warning.
    CleanXmlDocument(doc);
    return true;
}

// "h3" is a heading; "hr", "h7" and "head" are not.
bool IsHeading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

}  // namespace

std::string DocumentHeading(std::string_view xhtml) {
    pugi::xml_document doc;
    if (!LoadWithHtmlEntities(xhtml, doc)) return {};
    std::string title;
    // The XPath also matches html, head, hr and the like; the name check below keeps only h1 to h6
    // and title.
    for (pugi::xpath_node found : doc.select_nodes("//*[local-name()='title' or "
                                                   "starts-with(local-name(), 'h')]")) {
        const pugi::xml_node n = found.node();
        const auto name = LocalName(n);
        if (!IsHeading(name) && name != "title") continue;
        std::string text = AllText(n);
        if (IsBlank(text)) continue;
        // The first non-blank heading in document order wins at once, even if a title came before
        // it. A title is kept only as the fallback, the first non-blank one.
        if (IsHeading(name)) return text;
        if (title.empty()) title = std::move(text);
    }
    return title;
}

std::optional<BookNavigation> ParseNavigationDocument(std::string_view xml,
                                                      const std::string& entry) {
    pugi::xml_document doc;
    if (!LoadWithHtmlEntities(xml, doc)) return std::nullopt;
    BookNavigation nav;
    // The first nav of each type wins and later ones are ignored; a nav without an <ol> child is
    // skipped. A nav whose type holds both "toc" and "landmarks" fills only toc, by the order of
    // the tests.
    for (pugi::xpath_node found : doc.select_nodes("//*[local-name()='nav']")) {
        const pugi::xml_node n = found.node();
        const std::string type = EpubType(n);
        const pugi::xml_node ol = Child(n, "ol");
        if (!ol) continue;
        if (HasWord(type, "toc") && nav.toc.empty())
            nav.toc = ReadList(ol, entry, 0);
        else if (HasWord(type, "landmarks") && nav.landmarks.empty())
            nav.landmarks = ReadList(ol, entry, 0);
        else if (HasWord(type, "page-list") && nav.pageList.empty())
            nav.pageList = ReadList(ol, entry, 0);
    }
    return nav;
}

std::optional<BookNavigation> ParseNcx(std::string_view xml, const std::string& entry) {
    pugi::xml_document doc;
    if (!LoadWithHtmlEntities(xml, doc)) return std::nullopt;
    const pugi::xml_node ncx = Child(doc, "ncx");
    BookNavigation nav;
    nav.toc = ReadNavPoints(Child(ncx, "navMap"), "navPoint", entry, 0);
    // An NCX's pageTargets fill pageList; landmarks stay empty.
    nav.pageList = ReadNavPoints(Child(ncx, "pageList"), "pageTarget", entry, 0);
    return nav;
}

}  // namespace epubmerge
