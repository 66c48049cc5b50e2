// The LAME encoder: LAME's own output byte for byte, and a refusal of what it cannot encode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "codec/LameEncoder.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

using test::TempDir;

TEST(LameEncoder, EncoderOutputIsLameQuality5ByteForByte) {
    // The system promises LAME's default output; compare with the lame command line when it is installed.
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
    TempDir dir;
    for (auto [rate, channels] : {std::pair{44100, 2}, std::pair{8000, 1}, std::pair{22050, 2}}) {
        SCOPED_TRACE(rate);
        const PcmBytes pcm = test::noisePcm(rate, channels, 0.5, 0.3, 99);
        test::writeWav(dir / "in.wav", pcm, rate, channels);
        test::writeMp3(dir / "ours.mp3", pcm, rate, channels);
        const std::string cmd =
            "lame --quiet -q 5 '" + (dir / "in.wav").string() + "' '" + (dir / "lame.mp3").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(test::readBytes(dir / "ours.mp3"), test::readBytes(dir / "lame.mp3"));
    }
}

TEST(LameEncoder, EncoderRefusesWhatItCannotEncodeUnchanged) {
    for (auto [rate, channels] :
         {std::pair{96000, 2}, std::pair{44000, 1}, std::pair{44100, 3}, std::pair{44100, 0}}) {
        auto e = LameEncoder::create(rate, channels);
        ASSERT_FALSE(e.ok()) << rate << " " << channels;
        EXPECT_NE(e.error().find(std::to_string(rate == 96000 || rate == 44000 ? rate : channels)),
                  std::string::npos)
            << e.error();
    }
}

}  // namespace
}  // namespace sonavell
