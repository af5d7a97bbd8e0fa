/*
 * Converts between SMIL clock values and seconds. `ClockSeconds` reads either the colon form or a
 * number with an optional unit, and gives -1 for anything it cannot read. `ClockValue` writes
 * hours, minutes, seconds and milliseconds.
 */
#include "ClockValue.h"

#include <cmath>
#include <cstdio>

namespace epubmerge {

double ClockSeconds(const std::string& value) {
    try {
        // Each field multiplies the running total by 60: "1:02:03.5" gives (1·60+2)·60+3.5 =
        // 3723.5.
        if (value.find(':') != std::string::npos) {
            double total = 0;
            std::size_t start = 0;
            while (true) {
                const auto colon = value.find(':', start);
                total = total * 60 + std::stod(value.substr(start, colon - start));
                if (colon == std::string::npos) return total;
                start = colon + 1;
            }
        }
        std::size_t used = 0;
        // `used` marks where the number ends. The rest must be one of the known units exactly, so
        // "2min" gives 120 and "3 ms" gives -1.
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

std::string ClockValue(double seconds) {
    // Rounds to whole milliseconds: 1949.5 seconds gives 1949500 ms and "0:32:29.500". Hours are
    // not wrapped.
    const long long ms = std::llround(seconds * 1000);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buf;
}

}  // namespace epubmerge
