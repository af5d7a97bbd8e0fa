// The style sheets of an EPUB 2 book joined into an EPUB 3 book: selectors
// that named an element the upgrade renames or an attribute it retires still
// find what the element or attribute became, at the specificity they had,
// and every other byte of the sheet stays the book's own.
#include <gtest/gtest.h>

#include "Epub2StyleSheet.h"

namespace {

struct SheetRow {
    const char* name;
    const char* css;
    const char* expected;  // the whole upgraded sheet
};

void PrintTo(const SheetRow& row, std::ostream* os) { *os << row.name; }

const SheetRow kSheetRows[] = {
    // Gutenberg's title pages: `big { font-size: 130% }` (a title shrank
    // from 54 px to 46 px once <big> became a span).
    {"renamed_element", "big { font-size: 130%; }\n",
     "span[data-fb-was=\"big\"] { font-size: 130%; }\n"},
    {"renamed_in_compound_and_combinators", "p > TT.code, h1 center+strike ~ acronym{x:y}",
     "p > span[data-fb-was=\"tt\"].code, h1 div[data-fb-was=\"center\"]+"
     "s[data-fb-was=\"strike\"] ~ abbr[data-fb-was=\"acronym\"]{x:y}"},
    // What the renamed elements became keeps its own rules as they were.
    {"target_element_unchanged", "span, div.c, s { color: red }", "span, div.c, s { color: red }"},
    // A retired attribute's copy is one more selector of the list, so each
    // keeps the specificity the original had.
    {"retired_attribute", "a[name] { color: red }\ntd[valign=\"top\" i] {}",
     "a[name], a[data-fb-name] { color: red }\ntd[valign=\"top\" i], td[data-fb-valign=\"top\" i] {}"},
    {"every_mix_of_two_retired_attributes", "table[border=\"0\"] td[align=center] {}",
     "table[border=\"0\"] td[align=center], table[data-fb-border=\"0\"] td[align=center], "
     "table[border=\"0\"] td[data-fb-align=center], table[data-fb-border=\"0\"] "
     "td[data-fb-align=center] {}"},
    {"kept_attribute_and_prefix_operator", "a[href|=x], [lang|=en], ol[type=a] {}",
     "a[href|=x], [lang|=en], ol[type=a], ol[data-fb-type=a] {}"},
    // epubcheck's CSS parser reads only names inside functional
    // pseudo-classes: what they hold stays.
    {"selector_functions_left_alone", "p:not(big):nth-child(2n+1):lang(tt) {}",
     "p:not(big):nth-child(2n+1):lang(tt) {}"},
    {"namespaced_and_universal_left_alone", "svg|big, *|tt, * {}", "svg|big, *|tt, * {}"},
    {"rules_inside_media_and_supports",
     "@media screen { big { a: b } }\n@supports (display: grid) { @media print { tt{} } }",
     "@media screen { span[data-fb-was=\"big\"] { a: b } }\n@supports (display: grid) { "
     "@media print { span[data-fb-was=\"tt\"]{} } }"},
    {"declarations_strings_comments_and_other_at_rules_unchanged",
     "@charset \"utf-8\";\n@import url(\"big.css\");\n/* big { } */\n"
     "@font-face { font-family: big; src: url(tt.ttf) }\n@page :first { margin: 0 }\n"
     "@keyframes tt { from { color: red } }\np { content: \"big { }\"; font-family: tt }\n",
     "@charset \"utf-8\";\n@import url(\"big.css\");\n/* big { } */\n"
     "@font-face { font-family: big; src: url(tt.ttf) }\n@page :first { margin: 0 }\n"
     "@keyframes tt { from { color: red } }\np { content: \"big { }\"; font-family: tt }\n"},
    {"unclosed_block_kept", "big { color: red", "span[data-fb-was=\"big\"] { color: red"},
};

class Epub2StyleSheetTest : public ::testing::TestWithParam<SheetRow> {};

TEST_P(Epub2StyleSheetTest, SelectorsFollowTheUpgradedDocuments) {
    const SheetRow& row = GetParam();
    bool changed = false;
    EXPECT_EQ(epubmerge::UpgradeEpub2StyleSheet(row.css, &changed), row.expected);
    EXPECT_EQ(changed, std::string(row.css) != row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, Epub2StyleSheetTest, ::testing::ValuesIn(kSheetRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
