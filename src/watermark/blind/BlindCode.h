#pragma once
// Blind mode's message and its keyed randomness: a length field, up to 16 payload bytes and a CRC-24,
// whitened by the key, then a memory-14 rate-1/6 convolutional code read back by libfec's soft Viterbi.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/Result.h"
#include "watermark/blind/BlindOutcome.h"

namespace sonavell {

// A user's 128-bit key; the built-in one is used when none is given. A mark made with one key is
// invisible to a detector holding another.
struct BlindKey {
    std::uint64_t lo = 0x5EC2E70001ull;
    std::uint64_t hi = 0;
    bool operator==(const BlindKey&) const = default;
};

// Reads a key file: 32 hexadecimal digits (spaces and line breaks ignored); anything else is refused. The
// error's kind: Input.
Result<BlindKey> readBlindKey(const std::filesystem::path& file);

// SplitMix64 seeded by the key, a stream number and an index, so each table is reproducible on its own.
class BlindRng {
public:
    BlindRng(const BlindKey& key, std::uint64_t stream, std::uint64_t index = 0);
    std::uint64_t next();
    std::uint8_t bit() { return static_cast<std::uint8_t>(next() >> 63); }
    // Fisher-Yates, from the last element down.
    template <class T>
    void shuffle(std::span<T> a) {
        for (std::size_t i = a.size(); i-- > 1;) {
            const std::size_t j = static_cast<std::size_t>(next() % (i + 1));
            std::swap(a[i], a[j]);
        }
    }

private:
    std::uint64_t state_;
};

enum BlindStream : std::uint64_t {
    kStreamPairs = 1,
    kStreamInterleave = 2,
    kStreamPilot = 3,
    kStreamWhiten = 4
};

constexpr int kBlindLengthBits = 4;
constexpr int kBlindMessageBits = kBlindLengthBits + 8 * static_cast<int>(kBlindMaxBytes) + 24;  // 156
constexpr int kBlindMemory = 14;
constexpr int kBlindRate = 6;
constexpr int kBlindCodedBits = (kBlindMessageBits + kBlindMemory) * kBlindRate;  // 1020

// CRC-24/OpenPGP over bits (0/1), most significant first.
std::uint32_t blindCrc24(std::span<const std::uint8_t> bits);

// The whitened message bits of a 1..16-byte payload (an empty or longer one is a Watermark error).
Result<std::vector<std::uint8_t>> blindFrameMessage(std::span<const std::uint8_t> payload,
                                                    const BlindKey& key);
// The payload of decoded message bits, only when the CRC-24 matches.
std::optional<std::vector<std::uint8_t>> blindUnframeMessage(std::span<const std::uint8_t> bits,
                                                             const BlindKey& key);

// The coded bits (message plus a zero tail, six per input bit).
std::vector<std::uint8_t> blindConvEncode(std::span<const std::uint8_t> bits);
// Message bits from kBlindCodedBits soft values (positive means coded bit 0), ending in state 0.
std::vector<std::uint8_t> blindViterbi(std::span<const float> soft);

}  // namespace sonavell
