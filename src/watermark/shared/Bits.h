#pragma once
// Bits as the watermark codes carry them: one bit a byte (0 or 1), most significant first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sonavell {

// Appends the low `count` bits of `value`, most significant first.
inline void appendBits(std::vector<std::uint8_t>& bits, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back(static_cast<std::uint8_t>((value >> i) & 1));
}

// Appends the 8 bits of each byte.
inline void appendBits(std::vector<std::uint8_t>& bits, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) appendBits(bits, b, 8);
}

// The first `count` bits of `bytes` (all of them by default).
inline std::vector<std::uint8_t> bitsOf(std::span<const std::uint8_t> bytes, std::size_t count = SIZE_MAX) {
    std::vector<std::uint8_t> bits;
    bits.reserve(8 * bytes.size());
    appendBits(bits, bytes);
    if (count < bits.size()) bits.resize(count);
    return bits;
}

// The number the bits spell, most significant first.
inline std::uint64_t valueOf(std::span<const std::uint8_t> bits) {
    std::uint64_t v = 0;
    for (const std::uint8_t b : bits) v = (v << 1) | b;
    return v;
}

// Groups of 8 bits as bytes; a short group at the end is left out.
inline std::vector<std::uint8_t> bytesOf(std::span<const std::uint8_t> bits) {
    std::vector<std::uint8_t> out(bits.size() / 8);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(valueOf(bits.subspan(8 * i, 8)));
    return out;
}

}  // namespace sonavell
