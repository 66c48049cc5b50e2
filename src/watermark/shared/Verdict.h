#pragma once
// Is the recovered watermark the user's watermark? The recovered bits compared with the original watermark
// file's bits. Window-free; the command line and the extraction window word it.
#include <cstdint>
#include <span>
#include <string>

#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

struct Verdict {
    // Below this many bits a share of differing bits says little.
    static constexpr std::int64_t kJudgedBits = 128;

    std::int64_t differing = 0;  // bits that differ, plus every bit one side has and the other lacks
    std::int64_t total = 0;      // bits of the longer of the two (the watermark file's when they are equal)
    // A mark that names its kind (robust mode) holding the other kind than the watermark file: a text
    // against an image, or the reverse. Counting bits between the two would say nothing.
    bool kindsDiffer = false;
    WatermarkKind found = WatermarkKind::text;     // what the mark holds, when kindsDiffer
    WatermarkKind expected = WatermarkKind::text;  // what the watermark file is, when kindsDiffer
    // The lengths, which differ when a mark that carries its own (robust, blind) is read against another
    // watermark file than the one embedded.
    std::int64_t foundBytes = -1;     // -1: not compared
    std::int64_t expectedBytes = -1;  // -1: not compared
    bool lengthsDiffer() const { return foundBytes != expectedBytes; }

    // Exactly equal: a correct extraction from the companion WAVE file has no wrong bit at all, while a
    // changed watermark file can differ in a single one.
    bool matches() const { return !kindsDiffer && differing == 0; }
    // At most 20% of at least 128 bits differ: most likely the same watermark in another version.
    bool close() const {
        return !matches() && !kindsDiffer && total >= kJudgedBits && differing * 5 <= total;
    }
    // At least 35% of at least 128 bits differ: what two unrelated bit strings give.
    bool chance() const { return !kindsDiffer && total >= kJudgedBits && differing * 20 >= total * 7; }
};

Verdict compareWithOriginal(std::span<const std::uint8_t> recovered, std::span<const std::uint8_t> original);
// The same when the mark says what it holds: a kind other than the watermark file's is a mismatch of kinds.
Verdict compareWithOriginal(std::span<const std::uint8_t> recovered, WatermarkKind recoveredKind,
                            std::span<const std::uint8_t> original, WatermarkKind originalKind);

// The verdict in one English line: "the watermark matches the original watermark file", or
// "the watermark does not match the original watermark file: N of M bits differ" with the hint for the share,
// or "...: the mark holds an image, the watermark file is a text" when the kinds differ, or when the lengths
// differ "...: the mark holds 24 bytes and the watermark file 12, and 40 of the 96 bits they share differ".
std::string describeVerdict(const Verdict& v);

}  // namespace sonavell
