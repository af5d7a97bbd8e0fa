#pragma once

#include <string>
#include <string_view>

namespace epubmerge {

// What the upgrade of an EPUB 2 document leaves on the elements it renames
// and the attributes it retires, so that the book's own style sheets still
// find them: <big> becomes <span data-fb-was="big">, `valign="top"` becomes
// `data-fb-valign="top"` beside the hint that renders it.
inline constexpr std::string_view kWasAttribute = "data-fb-was";
inline constexpr std::string_view kRetiredPrefix = "data-fb-";

// The element an obsolete one becomes ("big" -> "span"); empty for the rest.
std::string_view RenamedElement(std::string_view name);

// Gives back the style sheet of an EPUB 2 book joined into an EPUB 3 book
// with its selectors made to find the upgraded documents' elements: a type
// selector of a renamed element names what it became, with its mark (`big`
// -> `span[data-fb-was="big"]`), and a selector with an attribute the upgrade
// retires gains, in its list, the same selector of the data-fb- copy
// (`a[name]` -> `a[name], a[data-fb-name]`, each with the specificity the
// original had). Every byte outside the rewritten selectors is kept;
// `changed` says whether one was rewritten.
//
// epubcheck's CSS parser reads only names inside :where(), :is() and the
// like, so two things cannot be kept exactly: a renamed element's selector
// gains an attribute's specificity (a `.c` rule on the same element, which
// won before, now loses to the `big` rule), and a rule for what renamed
// elements became (`span`, `div`) now reaches them too.
std::string UpgradeEpub2StyleSheet(std::string_view css, bool* changed = nullptr);

// True for an attribute the document upgrade removes from an element and
// keeps as its data-fb- copy.
bool IsRetiredAttribute(std::string_view name);

}  // namespace epubmerge
