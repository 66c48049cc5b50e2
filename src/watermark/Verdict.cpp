/*
 * Counts the bits in which a recovered watermark differs from the original file's and turns the
 * count into one line of text. The comparison that knows both kinds builds on the plain one and
 * adds the kinds, which describeVerdict reports in place of the bit count when they differ.
 */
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
    // Bytes that only one side has count as wholly different: 3 recovered against 5 original bytes
    // add 16 bits. When the recovered side is the longer, differing can exceed total.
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
    std::string s =
        "the watermark does not match the original watermark file: " + std::to_string(v.differing) + " of " +
        std::to_string(v.total) + " bits differ";
    // With 160 bits, close covers 1 to 32 differing bits and chance starts at 56; from 33 to 55 no
    // hint is added.
    if (v.close()) s += "; close: another version of the file?";
    if (v.chance()) s += "; chance level: not this watermark";
    return s;
}

}  // namespace sonavell
