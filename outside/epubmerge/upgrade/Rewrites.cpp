#include "Rewrites.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <tuple>
#include <unordered_map>

#include "Epub2StyleSheet.h"

namespace epubmerge {

using namespace xhtml;

namespace {

// Maps the attribute value of a length ("50", "50%", "3em") to CSS; empty
// when it is none CSS knows ("3*", relative widths of columns).
std::string CssLength(std::string_view value) {
    const std::string v = Trim(value);
    if (v.empty()) return {};
    std::size_t digits = 0;
    while (digits < v.size() &&
           (std::isdigit(static_cast<unsigned char>(v[digits])) || v[digits] == '.'))
        ++digits;
    if (digits == 0) return {};
    const std::string unit = Lower(v.substr(digits));
    if (unit.empty()) return v + "px";
    if (IsOneOf(unit, {"%", "px", "em", "ex", "pt", "pc", "in", "cm", "mm"}))
        return v.substr(0, digits) + unit;
    return {};
}

bool IsNonNegativeInteger(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// HTML 4's font sizes 1-7 (3 is the normal size), absolute or relative.
std::string CssFontSize(std::string_view value) {
    const std::string v = Trim(value);
    if (v.empty()) return {};
    int size = 0;
    if (v[0] == '+' || v[0] == '-') {
        if (!IsNonNegativeInteger(v.substr(1))) return {};
        size = 3 + (v[0] == '+' ? 1 : -1) * std::atoi(v.c_str() + 1);
    } else {
        if (!IsNonNegativeInteger(v)) return {};
        size = std::atoi(v.c_str());
    }
    static const char* const kSizes[] = {"x-small", "small",    "medium", "large",
                                         "x-large", "xx-large", "3rem"};
    return kSizes[std::clamp(size, 1, 7) - 1];
}

// The http-equiv values HTML allows in a document; every other such meta
// (Content-Type, Content-Style-Type, Content-Script-Type, ...) only restates
// what EPUB 3 fixes.
bool IsAllowedHttpEquiv(std::string_view value) {
    return IsOneOf(Lower(Trim(value)),
                   {"default-style", "refresh", "content-security-policy", "x-ua-compatible"});
}

// One start tag under rewrite, and what the rows may do to it.
struct Rewrite {
    StartTag& tag;
    const std::string name;  // as the document wrote it, before any rename
    RewriteContext& context;
    TagChange& change;

    void Css(std::string property, std::string value) {
        change.styles.emplace_back(std::move(property), std::move(value));
        change.changed = true;
    }
    void Drop(std::string_view attribute) {
        if (tag.Take(attribute)) change.changed = true;
    }
    void KeepAttribute(std::string_view attribute) {
        if (tag.Find(attribute)) KeepConstruct(context.kept, name + "@" + std::string(attribute));
    }
    // A renamed element says what it was, for the book's selectors
    // (`big` reads `span[data-fb-was="big"]` once the join rewrites them).
    void Rename(std::string to) {
        if (!to.empty()) tag.attributes.push_back({std::string(kWasAttribute), name, '"'});
        tag.name = std::move(to);
        change.changed = true;
    }
    // Removes the attribute; gives back its decoded value, trimmed.
    std::optional<std::string> Take(std::string_view attribute) {
        auto value = tag.Take(attribute);
        if (!value) return std::nullopt;
        change.changed = true;
        return Trim(*value);
    }
};

// Obsolete elements.

void RewriteBig(Rewrite& r) {
    r.Rename("span");
    r.Css("font-size", "larger");
}

void RewriteTt(Rewrite& r) {
    r.Rename("span");
    r.Css("font-family", "monospace");
}

// Browsers centre its blocks too (a table inside), by -webkit-center;
// engines without it keep the text centred.
void RewriteCenter(Rewrite& r) {
    r.Rename("div");
    r.Css("text-align", "center");
    r.Css("text-align", "-webkit-center");
}

void RenameObsolete(Rewrite& r) {
    static const std::map<std::string, std::string, std::less<>> kNames = {
        {"strike", "s"},      {"acronym", "abbr"}, {"dir", "ul"},
        {"xmp", "pre"},       {"listing", "pre"},  {"plaintext", "pre"}};
    r.Rename(kNames.find(r.name)->second);
}

void RewriteNobr(Rewrite& r) {
    r.Rename("span");
    r.Css("white-space", "nowrap");
}

void RewriteBlink(Rewrite& r) { r.Rename("span"); }

void RewriteFont(Rewrite& r) {
    r.Rename("span");
    if (auto face = r.Take("face"); face && !face->empty()) r.Css("font-family", *face);
    if (auto color = r.Take("color"); color && !color->empty()) r.Css("color", *color);
    if (auto size = r.Take("size"))
        if (const std::string s = CssFontSize(*size); !s.empty()) r.Css("font-size", s);
}

// It set a default size few reading systems ever honoured.
void RemoveBasefont(Rewrite& r) { r.Rename(""); }

void KeepObsoleteElement(Rewrite& r) { KeepConstruct(r.context.kept, "<" + r.name + ">"); }

// The document's own statements about itself.

void RemoveHttpEquivMeta(Rewrite& r) {
    if (const Attribute* equiv = r.tag.Find("http-equiv");
        equiv && !IsAllowedHttpEquiv(Decode(equiv->value)))
        r.change.drop = true;
}

// A document served as XHTML is in XHTML's namespace; some EPUB 2 books
// forgot to say so.
void AddHtmlNamespace(Rewrite& r) {
    if (!r.context.root || r.tag.Find("xmlns")) return;
    r.tag.attributes.insert(r.tag.attributes.begin(),
                            {"xmlns", "http://www.w3.org/1999/xhtml", '"'});
    r.change.changed = true;
}

void RemoveAttributesWithoutRendering(Rewrite& r) {
    static const std::map<std::string, std::vector<std::string_view>, std::less<>> kObsolete = {
        {"html", {"version"}},
        {"head", {"profile"}},
        {"meta", {"scheme"}},
        {"script", {"language"}},
        {"link", {"charset", "rev", "target"}},
        {"a", {"charset", "rev", "shape", "coords"}},
        {"area", {"nohref"}},
        {"param", {"valuetype", "type"}}};
    for (std::string_view attribute : kObsolete.find(r.name)->second) r.Drop(attribute);
}

// XHTML reads xml:lang where both are given; HTML wants them equal.
void RewriteLang(Rewrite& r) {
    const Attribute* xmlLang = r.tag.Find("xml:lang");
    if (!xmlLang) return;
    Attribute* lang = r.tag.Find("lang");
    if (!lang || Decode(lang->value) == Decode(xmlLang->value)) return;
    lang->value = xmlLang->value;
    lang->quote = xmlLang->quote;
    r.change.changed = true;
}

// Targets named the HTML 4 way.
void RewriteAnchorName(Rewrite& r) {
    auto name = r.tag.Take("name");
    if (!name) return;
    r.change.changed = true;
    std::set<std::string>& ids = r.context.ids;
    const bool usable = !name->empty() && std::none_of(name->begin(), name->end(), IsSpace) &&
                        !ids.count(*name);
    if (!usable) return;
    const Attribute* id = r.tag.Find("id");
    if (!id) {
        r.tag.attributes.push_back({"id", EscapeAttribute(*name), '"'});
        ids.insert(*name);
    } else if (r.name == "a" && Decode(id->value) != *name) {
        r.change.inside = "<span id=\"" + EscapeAttribute(*name) + "\"></span>";
        ids.insert(*name);
    }
}

// align, each element the way HTML 4 rendered it.

std::optional<std::string> TakeAlign(Rewrite& r) {
    auto align = r.Take("align");
    if (align) *align = Lower(*align);
    return align;
}

bool IsTextAlign(std::string_view a) { return IsOneOf(a, {"left", "right", "center", "justify"}); }

// Chromium aligns the blocks inside too (a table in a centred cell), by
// the -webkit- values, each written after the standard one for engines
// without them; it reads "middle" as center.
void RewriteBlockAlign(Rewrite& r) {
    auto a = TakeAlign(r);
    if (!a) return;
    if (*a == "middle") *a = "center";
    if (IsTextAlign(*a)) r.Css("text-align", *a);
    if (*a == "center" || *a == "left" || *a == "right") r.Css("text-align", "-webkit-" + *a);
}

// Browsers read a caption's align as its side only.
void RewriteCaptionAlign(Rewrite& r) {
    auto a = TakeAlign(r);
    if (a && (*a == "top" || *a == "bottom")) r.Css("caption-side", *a);
}

void RewriteTableAlign(Rewrite& r) {
    auto a = TakeAlign(r);
    if (!a) return;
    if (*a == "left" || *a == "right") {
        r.Css("float", *a);
    } else if (*a == "center") {
        r.Css("margin-left", "auto");
        r.Css("margin-right", "auto");
    }
}

void RewriteHrAlign(Rewrite& r) {
    static const std::map<std::string, std::pair<const char*, const char*>, std::less<>>
        kMargins = {{"left", {"0", "auto"}}, {"right", {"auto", "0"}}, {"center", {"auto", "auto"}}};
    auto a = TakeAlign(r);
    if (!a) return;
    if (auto margins = kMargins.find(*a); margins != kMargins.end()) {
        r.Css("margin-left", margins->second.first);
        r.Css("margin-right", margins->second.second);
    }
}

// Chromium's values. middle and center put the image's middle on the
// baseline (-webkit-baseline-middle; plain `middle`, written first for
// engines without it, sits it 3 px higher); a float is also top-aligned.
void RewriteObjectAlign(Rewrite& r) {
    static const std::map<std::string, std::string, std::less<>> kVertical = {
        {"top", "top"},         {"absmiddle", "middle"},  {"abscenter", "middle"},
        {"bottom", "baseline"}, {"baseline", "baseline"}, {"texttop", "text-top"},
        {"absbottom", "bottom"}};
    auto a = TakeAlign(r);
    if (!a) return;
    if (*a == "left" || *a == "right") {
        r.Css("float", *a);
        r.Css("vertical-align", "top");
    } else if (*a == "middle" || *a == "center") {
        r.Css("vertical-align", "middle");
        r.Css("vertical-align", "-webkit-baseline-middle");
    } else if (auto v = kVertical.find(*a); v != kVertical.end()) {
        r.Css("vertical-align", v->second);
    }
}

// Never valid elsewhere, but meant as on a paragraph.
void RewriteOtherAlign(Rewrite& r) {
    if (auto a = TakeAlign(r); a && IsTextAlign(*a)) r.Css("text-align", *a);
}

void RewriteValign(Rewrite& r) {
    auto v = r.Take("valign");
    if (!v) return;
    const std::string a = Lower(*v);
    if (IsOneOf(a, {"top", "middle", "bottom", "baseline"})) r.Css("vertical-align", a);
}

void RemoveCharAlignment(Rewrite& r) {
    r.Drop("char");
    r.Drop("charoff");
}

// Table cells.

void RewriteNowrap(Rewrite& r) {
    if (r.Take("nowrap")) r.Css("white-space", "nowrap");
}

void ApplyCellPadding(Rewrite& r) {
    if (!r.context.cellPadding.empty()) r.Css("padding", r.context.cellPadding);
}

// Labels for speech that epubcheck's HTML no longer has.
void RemoveSpeechLabels(Rewrite& r) {
    r.Drop("axis");
    r.Drop("abbr");
    if (r.name == "td") r.Drop("scope");
}

// Sizes.

void RewriteTableSizes(Rewrite& r) {
    for (const char* dimension : {"width", "height"}) {
        auto value = r.Take(dimension);
        if (!value || r.name == "pre") continue;  // a width in characters no reader used
        if (const std::string length = CssLength(*value); !length.empty())
            r.Css(dimension, length);
    }
}

// Integers stay: HTML allows them on replaced elements.
void RewriteReplacedSizes(Rewrite& r) {
    for (const char* dimension : {"width", "height"}) {
        const Attribute* size = r.tag.Find(dimension);
        if (!size || IsNonNegativeInteger(Trim(Decode(size->value)))) continue;
        const std::string value = *r.Take(dimension);
        if (const std::string length = CssLength(value); !length.empty()) r.Css(dimension, length);
    }
}

void RewriteBgcolor(Rewrite& r) {
    if (auto color = r.Take("bgcolor"); color && !color->empty())
        r.Css("background-color", *color);
}

// A column group with columns of its own takes its span from them; HTML
// does not allow both.
void RemoveColgroupSpan(Rewrite& r) {
    if (!r.tag.selfClosing && r.tag.Find("span") && NextTagIs(r.context.after, "col"))
        r.Drop("span");
}

// Tables.

// HTML has no place for it that keeps it unseen.
void RemoveTableSummary(Rewrite& r) { r.Drop("summary"); }

void RewriteTableBorder(Rewrite& r) {
    const Attribute* border = r.tag.Find("border");
    if (!border) return;
    const std::string b = Trim(Decode(border->value));
    if (b == "1" || b.empty()) return;
    r.Take("border");
    if (IsNonNegativeInteger(b) && std::atoi(b.c_str()) > 0) {
        r.tag.attributes.push_back({"border", "1", '"'});
        r.Css("border-width", b + "px");
    }
}

void RewriteCellspacing(Rewrite& r) {
    if (auto spacing = r.Take("cellspacing"))
        if (const std::string l = CssLength(*spacing); !l.empty() && l.back() != '%')
            r.Css("border-spacing", l);
}

void RewriteCellpadding(Rewrite& r) {
    if (auto padding = r.Take("cellpadding")) r.change.padding = CssLength(*padding);
}

void KeepTableFrame(Rewrite& r) {
    r.KeepAttribute("frame");
    r.KeepAttribute("rules");
}

// Images and objects.

// border="0" too: a book rule that sets only the style still finds no width.
void RewriteImageBorder(Rewrite& r) {
    auto border = r.Take("border");
    if (border && IsNonNegativeInteger(*border) && border->size() < 6) {
        r.Css("border-style", "solid");
        r.Css("border-width", *border + "px");
    }
}

void RewriteImageSpace(Rewrite& r) {
    for (const auto& [attribute, first, second] :
         {std::tuple{"hspace", "margin-left", "margin-right"},
          std::tuple{"vspace", "margin-top", "margin-bottom"}})
        if (auto space = r.Take(attribute))
            if (const std::string l = CssLength(*space); !l.empty()) {
                r.Css(first, l);
                r.Css(second, l);
            }
}

void KeepObjectAttributes(Rewrite& r) {
    for (const char* a : {"archive", "classid", "codebase", "codetype", "declare", "standby"})
        r.KeepAttribute(a);
}

// Rules, breaks, lists and the body.

void RewriteBrClear(Rewrite& r) {
    auto clear = r.Take("clear");
    if (!clear) return;
    const std::string c = Lower(*clear);
    if (c == "left" || c == "right")
        r.Css("clear", c);
    else if (c == "all" || c == "both")
        r.Css("clear", "both");
}

// As Chromium draws a rule: a size counts its two borders (size 1 and less
// is one pixel), noshade fills it with the grey of its border, a colour
// fills it and its border.
void RewriteHr(Rewrite& r) {
    const auto color = r.Take("color");
    if (r.Take("noshade") && (!color || color->empty())) {
        r.Css("border-style", "solid");
        r.Css("border-color", "#808080");
        r.Css("background-color", "#808080");
    }
    if (auto size = r.Take("size")) {
        std::size_t digits = 0;
        while (digits < size->size() && std::isdigit(static_cast<unsigned char>((*size)[digits])))
            ++digits;
        if (digits > 0 && digits < 6) {
            const int n = std::atoi(size->substr(0, digits).c_str());
            if (n > 1)
                r.Css("height", std::to_string(n - 2) + "px");
            else
                r.Css("border-bottom-width", "0");
        }
    }
    if (color && !color->empty()) {
        r.Css("border-style", "solid");
        r.Css("border-color", *color);
        r.Css("background-color", *color);
    }
}

void RewriteListType(Rewrite& r) {
    static const std::map<std::string, std::string, std::less<>> kTypes = {
        {"disc", "disc"},     {"circle", "circle"}, {"square", "square"},
        {"1", "decimal"},     {"a", "lower-alpha"}, {"A", "upper-alpha"},
        {"i", "lower-roman"}, {"I", "upper-roman"}};
    auto type = r.Take("type");
    if (!type) return;
    auto found = kTypes.find(type->size() == 1 ? *type : Lower(*type));
    if (found != kTypes.end()) r.Css("list-style-type", found->second);
}

void RewriteBody(Rewrite& r) {
    if (auto text = r.Take("text"); text && !text->empty()) r.Css("color", *text);
    for (const char* a : {"link", "vlink", "alink", "background"}) r.KeepAttribute(a);
}

void RemoveCompact(Rewrite& r) { r.Drop("compact"); }

using RewriteFunction = void (*)(Rewrite&);

struct RewriteRow {
    std::vector<std::string_view> elements;  // none: every element
    RewriteFunction apply;
};

#define EPUBMERGE_TABLE_PARTS "tr", "td", "th", "thead", "tbody", "tfoot", "col", "colgroup"

// The README's table, in the order the rows act on one tag: CSS is written
// in this order, and a row that drops the element ends the tag's rewrite.
const std::vector<RewriteRow>& Rows() {
    static const std::vector<RewriteRow> kRows = {
        {{"big"}, RewriteBig},
        {{"tt"}, RewriteTt},
        {{"center"}, RewriteCenter},
        {{"strike", "acronym", "dir", "xmp", "listing", "plaintext"}, RenameObsolete},
        {{"nobr"}, RewriteNobr},
        {{"blink"}, RewriteBlink},
        {{"font"}, RewriteFont},
        {{"basefont"}, RemoveBasefont},
        {{"applet", "frameset", "frame", "noframes", "marquee", "isindex", "spacer", "bgsound",
          "rbc", "rtc"},
         KeepObsoleteElement},
        {{"meta"}, RemoveHttpEquivMeta},
        {{"html"}, AddHtmlNamespace},
        {{"html", "head", "meta", "script", "link", "a", "area", "param"},
         RemoveAttributesWithoutRendering},
        {{}, RewriteLang},
        {{"a", "img"}, RewriteAnchorName},
        {{"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "legend", "center",
          EPUBMERGE_TABLE_PARTS},
         RewriteBlockAlign},
        {{"caption"}, RewriteCaptionAlign},
        {{"table"}, RewriteTableAlign},
        {{"hr"}, RewriteHrAlign},
        {{"img", "object", "iframe", "input", "embed", "applet"}, RewriteObjectAlign},
        {{}, RewriteOtherAlign},
        {{EPUBMERGE_TABLE_PARTS}, RewriteValign},
        {{EPUBMERGE_TABLE_PARTS}, RemoveCharAlignment},
        {{"td", "th"}, RewriteNowrap},
        {{"td", "th"}, ApplyCellPadding},
        {{"td", "th"}, RemoveSpeechLabels},
        {{"img", "iframe", "object", "embed", "video", "canvas", "input"}, RewriteReplacedSizes},
        {{"table", "td", "th", "tr", "col", "colgroup", "hr", "pre"}, RewriteTableSizes},
        {{"body", "table", "tr", "td", "th"}, RewriteBgcolor},
        {{"colgroup"}, RemoveColgroupSpan},
        {{"table"}, RemoveTableSummary},
        {{"table"}, RewriteTableBorder},
        {{"table"}, RewriteCellspacing},
        {{"table"}, RewriteCellpadding},
        {{"table"}, KeepTableFrame},
        {{"img", "object"}, RewriteImageBorder},
        {{"img", "object"}, RewriteImageSpace},
        {{"object"}, KeepObjectAttributes},
        {{"br"}, RewriteBrClear},
        {{"hr"}, RewriteHr},
        {{"ul", "li", "dir"}, RewriteListType},
        {{"body"}, RewriteBody},
        {{"ul", "ol", "dl", "dir", "menu"}, RemoveCompact},
    };
    return kRows;
}

#undef EPUBMERGE_TABLE_PARTS

// The rows that act on each element named in the table, in table order;
// every other element gets the rows for every element only.
struct Dispatch {
    std::unordered_map<std::string_view, std::vector<RewriteFunction>> byElement;
    std::vector<RewriteFunction> anyElement;

    Dispatch() {
        for (const auto& row : Rows()) {
            if (row.elements.empty()) anyElement.push_back(row.apply);
            for (std::string_view element : row.elements) byElement[element];
        }
        for (auto& [element, functions] : byElement)
            for (const auto& row : Rows())
                if (row.elements.empty() ||
                    std::find(row.elements.begin(), row.elements.end(), element) !=
                        row.elements.end())
                    functions.push_back(row.apply);
    }
};

}  // namespace

void KeepConstruct(std::set<std::string>& kept, std::string what) {
    if (kept.size() < 64) kept.insert(std::move(what));
}

void RewriteStartTag(StartTag& tag, RewriteContext& context, TagChange& change) {
    static const Dispatch kDispatch;
    const auto found = kDispatch.byElement.find(tag.name);
    const auto& functions =
        found != kDispatch.byElement.end() ? found->second : kDispatch.anyElement;
    Rewrite rewrite{tag, tag.name, context, change};
    for (RewriteFunction apply : functions) {
        apply(rewrite);
        if (change.drop) return;
    }
}

}  // namespace epubmerge
