#pragma once

#include <string>

namespace epubmerge {

// Media overlays give their durations as SMIL clock values; the joined book's
// total is the sum of its books'.

// Seconds in a SMIL clock value ("0:32:29.5", "12.3s", "500ms", "2min"), or -1.
double ClockSeconds(const std::string& value);
// Gives back seconds as a full clock value ("0:32:29.500").
std::string ClockValue(double seconds);

}  // namespace epubmerge
