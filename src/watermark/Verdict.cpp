#include "watermark/Verdict.h"

#include <algorithm>
#include <bit>

namespace sonavell {

Verdict compareWithOriginal(std::span<const std::uint8_t> recovered, std::span<const std::uint8_t> original) {
    Verdict v;
    v.total = 8 * static_cast<std::int64_t>(original.size());
    const std::size_t common = std::min(recovered.size(), original.size());
    for (std::size_t i = 0; i < common; ++i)
        v.differing += std::popcount(static_cast<unsigned>(recovered[i] ^ original[i]));
    const std::size_t longer = std::max(recovered.size(), original.size());
    v.differing += 8 * static_cast<std::int64_t>(longer - common);
    return v;
}

std::string describeVerdict(const Verdict& v) {
    if (v.matches()) return "the watermark matches the original watermark file";
    std::string s =
        "the watermark does not match the original watermark file: " + std::to_string(v.differing) + " of " +
        std::to_string(v.total) + " bits differ";
    if (v.close()) s += "; close: another version of the file?";
    if (v.chance()) s += "; chance level: not this watermark";
    return s;
}

}  // namespace sonavell
