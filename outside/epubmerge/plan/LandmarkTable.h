#pragma once

#include <string>

namespace epubmerge {

// Gives back the EPUB 3 landmark (epub:type) of an EPUB 2 guide type, or ""
// when the guide type has none.
std::string LandmarkFor(const std::string& guideType);

}  // namespace epubmerge
