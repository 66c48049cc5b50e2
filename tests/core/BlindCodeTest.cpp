// Blind mode's keyed layout, framing and code: the tables the design fixes, and the Viterbi decoder behind
// the CRC, the only door to a payload.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "watermark/blind/BlindCode.h"
#include "watermark/blind/BlindMark.h"

namespace sonavell {
namespace {

// Holds the keyed tables, the message framing and the convolutional code to fixed values, then
// runs the whole chain against noise. A payload is framed with its key, encoded, turned into
// signed soft bits, decoded by the Viterbi decoder and unframed with the same key. A change to a
// table or to the code would leave marks already embedded unreadable, and the fixed values make it
// fail here.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::string bitString(const std::vector<std::uint8_t>& bits) {
    std::string s;
    for (const auto b : bits) s.push_back(static_cast<char>('0' + b));
    return s;
}

TEST(BlindCode, KeyedTablesMatchTheDesign) {
    const BlindKey key;
    BlindRng rng(key, kStreamPairs, 0);
    // The generator keeps state, so these two values hold only in this order.
    EXPECT_EQ(rng.next(), 0x9cbfb4314eac4e9dull);
    EXPECT_EQ(rng.next(), 0x240be74761571799ull);

    const BlindLayout layout(key);
    // Frame 0's shuffled bins 91 67 21 52 24 83 61 87 and frame 511's 10 87 83 94 47 81 67 45 as pairs.
    const int frame0[] = {91, 67, 21, 52, 24, 83, 61, 87}, frame511[] = {10, 87, 83, 94, 47, 81, 67, 45};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(layout.up(0, p), frame0[2 * p]);
        EXPECT_EQ(layout.down(0, p), frame0[2 * p + 1]);
        EXPECT_EQ(layout.up(511, p), frame511[2 * p]);
        EXPECT_EQ(layout.down(511, p), frame511[2 * p + 1]);
    }
    const int interleaved[] = {854, 272, 591, 414, 718, 4, 421, 954};
    for (int q = 0; q < 8; ++q) EXPECT_EQ(layout.codedBit(0, q), interleaved[q]);
    const int pilotBits[] = {0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 1};
    // Looks at the last frame of each of the first sixteen groups of eight: bit 0 gives sign +1
    // and bit 1 gives -1, so g = 1 expects -1 at frame 15.
    for (int g = 0; g < 16; ++g) EXPECT_EQ(layout.pilotSign(8 * g + 7), 1 - 2 * pilotBits[g]);
}

TEST(BlindCode, FramingAndCodeMatchTheDesign) {
    const std::vector<std::uint8_t> bits{1, 0, 1, 1, 0, 0, 1, 0};
    EXPECT_EQ(blindCrc24(bits), 0x11641Au);
    const BlindKey key;
    auto msg = blindFrameMessage(bytesOf("Hi"), key);
    ASSERT_TRUE(msg);
    EXPECT_EQ(
        bitString(*msg),
        "1001100101011000001100011001001011011101010101100000010100000100101011111011111001100100011110111111"
        "01111100100011000001101011000010000011100111111110101011");
    const auto coded = blindConvEncode(*msg);
    ASSERT_EQ(coded.size(), static_cast<std::size_t>(kBlindCodedBits));
    EXPECT_EQ(bitString(coded).substr(0, 60), "111111111011010111100111010110100010100010001111011110001101");
    int ones = 0;
    for (const auto b : coded) ones += b;
    // The string above covers only the first 60 bits; the count of ones takes in the rest.
    EXPECT_EQ(ones, 532);
}

TEST(BlindCode, ViterbiCorrectsNoisySoftBitsAndTheCrcIsTheOnlyDoor) {
    const BlindKey key, other{0x1234, 0x5678};
    const auto msg = blindFrameMessage(bytesOf("ID-2026-0042"), key);
    ASSERT_TRUE(msg);
    const auto coded = blindConvEncode(*msg);
    // Quality 0.8 (mean / deviation): about a quarter of the coded bits arrive with the wrong sign.
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> soft(coded.size());
    int wrong = 0;
    for (std::size_t i = 0; i < soft.size(); ++i) {
        soft[i] = (coded[i] ? -0.8f : 0.8f) + noise(gen);
        // Counts the signs the noise turned: a coded 1 is sent as -0.8, and noise of +1.0 makes it
        // +0.2, which reads as 0.
        wrong += (soft[i] > 0) == (coded[i] == 1);
    }
    // Makes sure the decoder has real errors to correct; the bound is loose because the standard
    // leaves the exact values of normal_distribution to the library.
    EXPECT_GT(wrong, 150);
    const auto decoded = blindViterbi(soft);
    EXPECT_EQ(decoded, *msg);
    EXPECT_EQ(blindUnframeMessage(decoded, key), bytesOf("ID-2026-0042"));
    EXPECT_FALSE(blindUnframeMessage(decoded, other));
    auto flipped = decoded;
    flipped[40] ^= 1;
    EXPECT_FALSE(blindUnframeMessage(flipped, key));

    // Payloads run from 1 to 16 bytes: 17 and 0 are refused with an error, 16 still fits.
    EXPECT_EQ(blindFrameMessage(bytesOf(std::string(17, 'x')), key).kind(), ErrorKind::Watermark);
    EXPECT_EQ(blindFrameMessage({}, key).kind(), ErrorKind::Watermark);
    EXPECT_TRUE(blindFrameMessage(bytesOf(std::string(16, 'x')), key));
}

}  // namespace
}  // namespace sonavell
