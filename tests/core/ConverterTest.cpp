/*
 * Checks the bit, byte and int conversions on fixed values. Packing and unpacking are each held to
 * known bytes before the round trip, where an order wrong in both directions would cancel out. The
 * remaining cases cover incomplete groups, values other than 0 and 1, and ints outside a byte's
 * range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/Converter.h"

using sonavell::Converter;

TEST(Converter, PacksAndUnpacksMostSignificantBitFirst) {
    const std::vector<int> hi = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 1};
    EXPECT_EQ(Converter::BitToByte(hi), (std::vector<uint8_t>{0x48, 0x69}));
    EXPECT_EQ(Converter::ByteToBit(0x80), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Converter::ByteToBit(0x69), (std::vector<int>{0, 1, 1, 0, 1, 0, 0, 1}));

    for (int b = 0; b < 256; ++b) {
        const auto bits = Converter::ByteToBit(static_cast<uint8_t>(b));
        ASSERT_EQ(Converter::BitToByte(bits), std::vector<uint8_t>{static_cast<uint8_t>(b)}) << b;
    }
}

// Of 11 bits the first eight give 0xFF and the last three are lost without an error.
TEST(Converter, BitToByteDropsAnIncompleteGroup) {
    const std::vector<int> bits = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
    EXPECT_EQ(Converter::BitToByte(bits), std::vector<uint8_t>{0xFF});
    EXPECT_TRUE(Converter::BitToByte(std::vector<int>{1, 0, 1}).empty());
    EXPECT_TRUE(Converter::BitToByte({}).empty());
}

// For 0 and 1 the terms are the usual bit weights, so this agrees with plain packing. b7 needs its
// own rule: as a power with exponent 0 it would count 1 even for a 0.
TEST(Converter, BitToByteFollowsThePowerSumForOtherValues) {
    // Each term is (2·b)^(7−j) truncated to an int; b7 is added as is; the byte is the low 8 bits.
    struct Case {
        std::vector<int> bits;
        uint8_t byte;
    } cases[] = {
        {{2, 0, 0, 0, 0, 0, 0, 0}, 0x00},                                      // 4^7 = 16384
        {{0, 0, 0, 0, 0, 0, 3, 0}, 0x06},                                      // 6^1
        {{0, 0, 0, 0, 0, 0, 0, 2}, 0x02},  {{-1, 0, 0, 0, 0, 0, 0, 0}, 0x80},  // (−2)^7 = −128
        {{0, 0, 0, 0, 0, 0, 0, -1}, 0xFF}, {{0, 0, 0, 0, 0, 0, 1, 1}, 0x03},
    };
    for (const auto& c : cases) EXPECT_EQ(Converter::BitToByte(c.bits), std::vector<uint8_t>{c.byte});
}

TEST(Converter, ByteAndIntConversions) {
    // ByteToInt reads the byte as unsigned; IntToByte keeps the low 8 bits as a signed byte: 300 -
    // 256 = 44, -129 + 256 = 127.
    EXPECT_EQ(Converter::ByteToInt(static_cast<int8_t>(-1)), 255);
    EXPECT_EQ(Converter::ByteToInt(static_cast<int8_t>(0x7F)), 127);
    EXPECT_EQ(Converter::IntToByte(300), 44);
    EXPECT_EQ(Converter::IntToByte(-1), -1);
    EXPECT_EQ(Converter::IntToByte(128), -128);
    EXPECT_EQ(Converter::IntToByte(-129), 127);

    const Converter c;
    const std::vector<int8_t> bytes = {static_cast<int8_t>(0x80), 0, 5, -1};
    EXPECT_EQ(c.ConvertByteToInt(bytes), (std::vector<int>{128, 0, 5, 255}));
    EXPECT_EQ(c.ConvertIntToByte(std::vector<int>{128, 300, -1, 0}), (std::vector<int8_t>{-128, 44, -1, 0}));
    const auto view = c.Convert(bytes);
    // The view shares the vector's storage, so it must not outlive `bytes`.
    EXPECT_EQ(view.data(), bytes.data());
    EXPECT_EQ(view.size(), bytes.size());
}
