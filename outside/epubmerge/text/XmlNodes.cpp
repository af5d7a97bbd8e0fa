/*
 * Matches child elements by name with any prefix dropped, so prefixed and unprefixed tags match
 * alike; Child stops at the first match, while Children collects every match in order.
 */
#include "XmlNodes.h"

namespace epubmerge::xml {

std::string_view LocalName(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const auto colon = name.find(':');
    // "opf:item" gives "item"; only the first colon splits, and a name without one comes back
    // whole.
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c) == name) return c;
    return {};
}

std::vector<pugi::xml_node> Children(const pugi::xml_node& parent, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c) == name) out.push_back(c);
    return out;
}

}  // namespace epubmerge::xml
