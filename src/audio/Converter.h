#pragma once
// Byte and bit conversions shared by the payload, the embedding and the extraction.
#include <cstdint>
#include <span>
#include <vector>

namespace sonavell {

class Converter {
public:
    // Packs groups of 8 bits (most significant first) into bytes; length = bits.size() / 8.
    static std::vector<uint8_t> BitToByte(std::span<const int> bits);
    // The 8 bits of a byte, most significant first.
    static std::vector<int> ByteToBit(uint8_t b);
    static int ByteToInt(int8_t b) { return static_cast<uint8_t>(b); }
    static int8_t IntToByte(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }
    // A read view over the whole array, positioned at its start; nothing is copied.
    std::span<const int8_t> Convert(std::span<const int8_t> bytes) const { return bytes; }
    std::vector<int> ConvertByteToInt(std::span<const int8_t> bytes) const;
    std::vector<int8_t> ConvertIntToByte(std::span<const int> ints) const;
};

}  // namespace sonavell
