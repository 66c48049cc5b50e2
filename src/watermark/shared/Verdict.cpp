/*
 * Counts the bits in which a recovered watermark and the original differ, then words the result.
 * The comparison fills a Verdict with raw counts and lengths; the judgements are derived from them
 * when describeVerdict asks. The wording goes from the strongest finding to the weakest: a match,
 * different kinds, different lengths, and only then a share of wrong bits.
 */
#include "watermark/shared/Verdict.h"

#include <algorithm>
#include <bit>

namespace sonavell {

Verdict compareWithOriginal(std::span<const std::uint8_t> recovered, std::span<const std::uint8_t> original) {
    Verdict v;
    v.foundBytes = static_cast<std::int64_t>(recovered.size());
    v.expectedBytes = static_cast<std::int64_t>(original.size());
    const std::size_t common = std::min(recovered.size(), original.size());
    for (std::size_t i = 0; i < common; ++i)
        v.differing += std::popcount(static_cast<unsigned>(recovered[i] ^ original[i]));
    // Against the longer side, so the count never exceeds the total whichever side is short.
    const std::size_t longer = std::max(recovered.size(), original.size());
    v.total = 8 * static_cast<std::int64_t>(longer);
    // Bytes without a counterpart count as wholly wrong. With 24 bytes against 12 and 40 flipped
    // bits in the shared part, differing is 40 + 96 = 136 of 192.
    v.differing += 8 * static_cast<std::int64_t>(longer - common);
    return v;
}

Verdict compareWithOriginal(std::span<const std::uint8_t> recovered, WatermarkKind recoveredKind,
                            std::span<const std::uint8_t> original, WatermarkKind originalKind) {
    Verdict v = compareWithOriginal(recovered, original);
    v.kindsDiffer = recoveredKind != originalKind;
    v.found = recoveredKind;
    v.expected = originalKind;
    return v;
}

namespace {
std::string kindName(WatermarkKind k) { return k == WatermarkKind::text ? "a text" : "an image"; }
}  // namespace

std::string describeVerdict(const Verdict& v) {
    if (v.matches()) return "the watermark matches the original watermark file";
    if (v.kindsDiffer)
        return "the watermark does not match the original watermark file: the mark holds " +
               kindName(v.found) + ", the watermark file is " + kindName(v.expected);
    std::string s = "the watermark does not match the original watermark file: ";
    if (v.lengthsDiffer()) {
        // Bits one side lacks are not errors of the other's: say the lengths, then what the shared bytes do.
        const std::int64_t shared = std::min(v.foundBytes, v.expectedBytes);
        // Takes the missing bytes out again to get the errors in the shared part alone: 136 - 8 *
        // (24 - 12) = 40, told as 40 of 96 bits.
        const std::int64_t flipped = v.differing - 8 * (std::max(v.foundBytes, v.expectedBytes) - shared);
        s += "the mark holds " + std::to_string(v.foundBytes) + (v.foundBytes == 1 ? " byte" : " bytes") +
             " and the watermark file " + std::to_string(v.expectedBytes);
        if (shared == 0) return s;
        if (flipped == 0)
            return s +
                   (shared == 1 ? std::string(", and the byte they share is equal")
                                : ", and the " + std::to_string(shared) + " bytes they share are equal") +
                   ": a longer or shorter version of it?";
        return s + ", and " + std::to_string(flipped) + " of the " + std::to_string(8 * shared) +
               " bits they share differ";
    }
    s += std::to_string(v.differing) + " of " + std::to_string(v.total) + " bits differ";
    // The two hints exclude each other. Of 128 bits, up to 25 wrong ones are close and 45 or more
    // are chance; from 26 to 44 no hint is added.
    if (v.close()) s += "; close: another version of the file?";
    if (v.chance()) s += "; chance level: not this watermark";
    return s;
}

}  // namespace sonavell
