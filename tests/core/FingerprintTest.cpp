// Fingerprints through Chromaprint: made in pieces as of the whole audio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Fingerprint.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

TEST(Fingerprint, InPiecesAsOfTheWholeAudio) {
    test::TempDir dir;
    struct Case {
        const char* name;
        int rate, channels;
        bool wave;
    };
    for (const Case& c : {Case{"stereo.mp3", 44100, 2, false}, Case{"mono.mp3", 22050, 1, false},
                          Case{"stereo.wav", 44100, 2, true}, Case{"mono.wav", 11025, 1, true}}) {
        const PcmBytes pcm = test::musicPcm(c.rate, c.channels, 7.3, 5);
        const fs::path file = dir / c.name;
        if (c.wave)
            test::writeWav(file, pcm, c.rate, c.channels);
        else
            test::writeMp3(file, pcm, c.rate, c.channels);
        const PcmBytes whole = c.wave ? pcm : test::toPcm(test::decodeAll(file));
        auto expected =
            fingerprintPcm(std::span(reinterpret_cast<const std::int16_t*>(whole.data()), whole.size() / 2),
                           c.rate, c.channels);
        ASSERT_TRUE(expected) << expected.error();
        auto got = fingerprintFile(file);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(got->items, *expected) << c.name;
        EXPECT_EQ(got->format, c.wave ? "WAVE" : "MPEG audio") << c.name;
        EXPECT_NEAR(got->seconds, static_cast<double>(whole.size()) / (2.0 * c.channels * c.rate), 1e-9)
            << c.name;
    }
}

}  // namespace
}  // namespace sonavell
