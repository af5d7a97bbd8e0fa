#pragma once

#include <pugixml.hpp>
#include <string_view>
#include <vector>

namespace epubmerge::xml {

// Gives back an element's name without its prefix. Package documents in the
// wild use both the default namespace and prefixes ("opf:item" in some Adobe
// InDesign exports), so elements match by local name.
std::string_view LocalName(const pugi::xml_node& node);
// Gives back the first child element with that local name, or an empty handle.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view name);
// Gives back every child element with that local name, in document order.
std::vector<pugi::xml_node> Children(const pugi::xml_node& parent, std::string_view name);

}  // namespace epubmerge::xml
