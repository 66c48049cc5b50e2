// The two convolutional codes over libfec's decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "watermark/shared/Bits.h"
#include "watermark/shared/ConvolutionalCode.h"

namespace {

using namespace sonavell;

// A codeword read back through libfec: exactly, and after errors and erasures a code of its strength
// corrects. The polynomials are the ones the modes use; a wrong bit order or tail on either side breaks it.
TEST(ConvolutionalCode, DecodesThroughErrorsAndErasures) {
    struct Case {
        ViterbiCode code;
        std::vector<int> polys;
        int constraint;
    };
    const Case cases[] = {
        {ViterbiCode::Rate3K9, {0x1ed, 0x19b, 0x127}, 9},
        {ViterbiCode::Rate6K15, {044703, 052637, 056753, 077145, 043267, 046507}, 15},
    };
    std::mt19937 gen(7);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> data(96);
        for (auto& b : data) b = static_cast<std::uint8_t>(gen() & 1);
        const auto coded = convolutionalEncode(data, c.polys, c.constraint);
        ASSERT_EQ(coded.size(), c.polys.size() * (data.size() + static_cast<std::size_t>(c.constraint) - 1));
        std::vector<float> soft(coded.size());
        for (std::size_t i = 0; i < coded.size(); ++i) soft[i] = coded[i] ? 1.0f : -1.0f;
        for (std::size_t i = 0; i < soft.size(); i += 11) soft[i] = -soft[i];  // one in 11 wrong
        for (std::size_t i = 5; i < soft.size(); i += 13) soft[i] = 0.0f;      // one in 13 unknown
        auto syms = viterbiSymbols(soft, 40.0);
        const auto packed = viterbiDecode(c.code, c.polys, syms, static_cast<int>(data.size()));
        EXPECT_EQ(bitsOf(packed, data.size()), data) << c.polys.size();
    }
}

TEST(ConvolutionalCode, SymbolsAreHeldToEightBits) {
    EXPECT_EQ(viterbiSymbols(std::vector<float>{-10.0f, -0.5f, 0.0f, 0.5f, 10.0f}, 40.0),
              (std::vector<unsigned char>{0, 108, 128, 148, 255}));
}

}  // namespace
