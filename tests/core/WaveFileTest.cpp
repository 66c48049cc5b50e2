// WAVE files through libsndfile: the bytes kept, other sample types refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/WaveFile.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

using test::TempDir;

// WAVE header written by hand: the reader must refuse sample types it would have to convert.
std::vector<uint8_t> waveHeader(int formatTag, int bits, int channels, int rate, uint32_t dataBytes) {
    std::vector<uint8_t> h;
    // Least significant byte first, as RIFF stores numbers: 44100 is 0xAC44 and goes out as 44 AC
    // 00 00.
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&h](int v) {
        h.push_back(static_cast<uint8_t>(v));
        h.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&h](const char* s) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(s[i]));
    };
    // Bytes per frame: 2 channels of 16 bits give 4, of 24 bits 6.
    const int block = channels * bits / 8;
    // The comma operators run left to right, so the calls append in file order. 36 is what follows
    // the RIFF size field besides the samples: 4 for WAVE, 24 for the fmt chunk with its head, 8
    // for the data head.
    tag("RIFF"), u32(36 + dataBytes), tag("WAVE"), tag("fmt "), u32(16), u16(formatTag), u16(channels),
        u32(rate), u32(static_cast<uint32_t>(rate * block)), u16(block), u16(bits), tag("data"),
        u32(dataBytes);
    // The filler makes the body as long as the header says, so a refusal must come from the sample
    // type and not from a short file.
    h.resize(h.size() + dataBytes, 0x11);
    return h;
}

TEST(WaveFile, WaveFilesKeepTheBytesAndRefuseOtherSampleTypes) {
    TempDir dir;
    // Stereo frames: 0x34 0x12 is the left sample 4660, 0x00 0x80 is -32768.
    const PcmBytes pcm =
        test::toPcm(std::vector<uint8_t>{0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0x7F});
    // Nine bytes at four per frame are two whole frames and one byte over.
    ASSERT_TRUE(writeWaveFile(dir / "s.wav", pcm, 44100, 2).ok());
    const std::vector<uint8_t> file = test::readBytes(dir / "s.wav");
    ASSERT_EQ(file.size(), 44u + 8u);  // the partial frame is dropped
    const std::vector<uint8_t> expectHeader = waveHeader(1, 16, 2, 44100, 8);
    // Only the 44 header bytes are compared; the filler behind them differs from the samples.
    EXPECT_TRUE(std::equal(expectHeader.begin(), expectHeader.begin() + 44, file.begin()));
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), reinterpret_cast<const uint8_t*>(pcm.data())));

    auto r = WaveReader::open(dir / "s.wav");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)->pcmFormat(), PcmFormat::pcm16(44100.0f, 2));
    std::vector<uint8_t> back(4096);
    auto n = (*r)->read(back);
    ASSERT_TRUE(n.ok());
    // The buffer is far larger than the data, so it is cut to the count read.
    back.resize(*n);
    const PcmBytes got = test::toPcm(back);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(test::sampleAt(got, 2, 0, 0), 4660);
    EXPECT_EQ(test::sampleAt(got, 2, 0, 1), -32768);
    EXPECT_EQ(test::sampleAt(got, 2, 1, 0), 32767);
    EXPECT_EQ(test::sampleAt(got, 2, 1, 1), 1);

    struct Case {
        const char* name;
        int tag, bits;
        const char* says;
    };
    for (const Case& c :
         {Case{"u8.wav", 1, 8, "8-bit"}, Case{"s24.wav", 1, 24, "24-bit"}, Case{"f32.wav", 3, 32, "float"}}) {
        // 96 bytes are whole frames in all three cases: 48 of 2 bytes, 16 of 6, 12 of 8.
        test::writeBytes(dir / c.name, waveHeader(c.tag, c.bits, 2, 44100, 96));
        auto refused = WaveReader::open(dir / c.name);
        ASSERT_FALSE(refused.ok()) << c.name;
        EXPECT_NE(refused.error().find(c.name), std::string::npos) << refused.error();
        EXPECT_NE(refused.error().find(c.says), std::string::npos) << refused.error();
    }
}

}  // namespace
}  // namespace sonavell
