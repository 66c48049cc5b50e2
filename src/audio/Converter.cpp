/*
 * Converts between bytes, bit lists and ints without keeping state; ByteToBit undoes BitToByte
 * when the bits are 0 or 1.
 */
#include "audio/Converter.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/Numeric.h"

namespace sonavell {

std::vector<uint8_t> Converter::BitToByte(std::span<const int> bits) {
    // Trailing bits short of a group are dropped: 19 bits give 2 bytes.
    std::vector<uint8_t> out(bits.size() / 8);
    for (std::size_t g = 0; g < out.size(); ++g) {
        const int* b = bits.data() + 8 * g;
        // The sum wraps like 32-bit int arithmetic; for bits 0/1 it is the plain MSB-first packing.
        uint32_t value = 0;
        for (int j = 0; j < 7; ++j) {
            value += static_cast<uint32_t>(truncToInt32(std::pow(2.0 * b[j], 7 - j)));
        }
        // Added apart because its exponent would be 0, and pow(0, 0) is 1, so a clear last bit
        // would count as set.
        value += static_cast<uint32_t>(b[7]);
        out[g] = static_cast<uint8_t>(value & 0xFF);
    }
    return out;
}

std::vector<int> Converter::ByteToBit(uint8_t b) {
    std::vector<int> bits(8);
    for (int j = 0; j < 8; ++j) bits[j] = (b >> (7 - j)) & 1;
    return bits;
}

std::vector<int> Converter::ConvertByteToInt(std::span<const int8_t> bytes) const {
    std::vector<int> out(bytes.size());
    // Read as unsigned, so -1 becomes 255.
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = ByteToInt(bytes[i]);
    return out;
}

std::vector<int8_t> Converter::ConvertIntToByte(std::span<const int> ints) const {
    std::vector<int8_t> out(ints.size());
    // Only the low 8 bits survive: 200 becomes -56, 256 becomes 0.
    for (std::size_t i = 0; i < ints.size(); ++i) out[i] = IntToByte(ints[i]);
    return out;
}

}  // namespace sonavell
