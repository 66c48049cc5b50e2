#pragma once
// Small conversions that several layers need to do the same way.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace sonavell {

// Double to 32-bit int as the reference arithmetic does it: toward zero, saturating, NaN to 0.
inline int32_t truncToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// ASCII lower case; file extensions are compared this way, whatever the locale.
inline std::string asciiLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
}

}  // namespace sonavell
