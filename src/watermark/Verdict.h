#pragma once
// Is the recovered watermark the user's watermark? The recovered bits compared with the original watermark
// file's bits. Window-free; the command line and the extraction window word it.
#include <cstdint>
#include <span>
#include <string>

namespace sonavell {

struct Verdict {
    // Below this many bits a share of differing bits says little.
    static constexpr std::int64_t kJudgedBits = 128;

    std::int64_t differing = 0;  // bits that differ, plus every bit one side has and the other lacks
    std::int64_t total = 0;      // bits of the original watermark file

    // Exactly equal: a correct extraction from the companion WAVE file has no wrong bit at all, while a
    // changed watermark file can differ in a single one.
    bool matches() const { return differing == 0; }
    // At most 20% of at least 128 bits differ: most likely the same watermark in another version.
    bool close() const { return !matches() && total >= kJudgedBits && differing * 5 <= total; }
    // At least 35% of at least 128 bits differ: what two unrelated bit strings give.
    bool chance() const { return total >= kJudgedBits && differing * 20 >= total * 7; }
};

Verdict compareWithOriginal(std::span<const std::uint8_t> recovered, std::span<const std::uint8_t> original);

// The verdict in one English line: "the watermark matches the original watermark file", or
// "the watermark does not match the original watermark file: N of M bits differ" with the hint for the share.
std::string describeVerdict(const Verdict& v);

}  // namespace sonavell
