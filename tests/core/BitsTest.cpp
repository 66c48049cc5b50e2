// Bits as the modes frame their messages: most significant first.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "watermark/shared/Bits.h"

namespace {

using namespace sonavell;

// Pins the bit order of the shared helpers by unpacking bytes, packing them back and reading
// mixed-width fields as numbers.
TEST(Bits, MostSignificantFirstBothWays) {
    const std::vector<std::uint8_t> bytes{0xA5, 0x01, 0xF0};
    const std::vector<std::uint8_t> bits = bitsOf(bytes);
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0,
                                               0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(bytesOf(bits), bytes);
    EXPECT_EQ(bitsOf(bytes, 5).size(), 5u);
    std::vector<std::uint8_t> field;
    appendBits(field, 0xB, 4);
    appendBits(field, 0x3, 6);
    // The first field stays on top: 1011 then 000011 is 11 * 64 + 3 = 707 over ten bits.
    EXPECT_EQ(valueOf(field), (0xBu << 6) | 0x3u);
    EXPECT_EQ(valueOf(std::span(field).first(4)), 0xBu);
}

}  // namespace
