// Robust mode over files: the marked MP3 alone carries the mark; any MP3 or WAVE copy gives it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell {
namespace {

TEST(RobustTask, EmbedWritesOnlyTheMp3AndAWaveCopyOfItGivesTheTextBack) {
    test::TempDir dir;
    const int rate = 48000;
    test::writeMp3(dir / "cover.mp3", test::musicPcm(rate, 2, 16.0, 41), rate, 2);
    test::writeBytes(dir / "mark.txt", {'h', 'a', 'l', 'o'});
    auto payload = typedPayloadFromFile(dir / "mark.txt");
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(payload->type, PayloadType::Text);

    auto out = robustEmbedFile(dir / "cover.mp3", *payload, RobustStrength::Gentle, dir / "marked.mp3");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->rate, rate);
    EXPECT_GT(out->report.repetitions, 1.0);
    EXPECT_FALSE(std::filesystem::exists(dir / "marked.wav"));
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 3);

    // A WAVE decode of the marked MP3, as a user would make one.
    auto decoded = readAudioFile(dir / "marked.mp3");
    ASSERT_TRUE(decoded) << decoded.error();
    test::writeWav(dir / "copy.wav", decoded->pcm, decoded->rate, decoded->channels);
    // Progress rises from the first report to 1 on the calling thread.
    std::vector<double> reports;
    TaskControl control;
    control.progress = [&reports](double f) { reports.push_back(f); };
    auto found = robustExtractFile(dir / "copy.wav", dir / "cover.mp3", control);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->payload, *payload);
    EXPECT_EQ(found->strength, RobustFoundStrength::GentleOrNormal);
    ASSERT_GT(reports.size(), 2u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_DOUBLE_EQ(reports.back(), 1.0);

    // A request to stop is an answer of its own, never "no watermark found".
    const std::atomic<bool> stop{true};
    control.cancel = &stop;
    auto stopped = robustExtractFile(dir / "copy.wav", dir / "cover.mp3", control);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.kind(), ErrorKind::Cancelled);
}

TEST(RobustTask, FailuresNameTheirStep) {
    test::TempDir dir;
    test::writeMp3(dir / "short.mp3", test::musicPcm(8000, 1, 2.0, 1), 8000, 1);
    test::writeBytes(dir / "big.gif", std::vector<uint8_t>(300, 7));
    auto payload = typedPayloadFromFile(dir / "big.gif");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->type, PayloadType::Gif);
    auto tooBig = robustEmbedFile(dir / "short.mp3", *payload, RobustStrength::Dense, dir / "out.mp3");
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.kind(), ErrorKind::Watermark);
    // The capacity is known only once the cover is decoded, after LAME has begun: nothing may be left.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 2);
    // Found at the end, the refusal still comes before a folder that cannot be written.
    auto nowhere =
        robustEmbedFile(dir / "short.mp3", *payload, RobustStrength::Dense, dir / "no" / "out.mp3");
    EXPECT_EQ(nowhere.kind(), ErrorKind::Watermark);

    auto missing = robustExtractFile(dir / "none.mp3", dir / "short.mp3");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.kind(), ErrorKind::Input);
    auto unmarked = robustExtractFile(dir / "short.mp3", dir / "short.mp3");
    ASSERT_FALSE(unmarked);
    EXPECT_EQ(unmarked.kind(), ErrorKind::Watermark);
}

TEST(RobustTask, TheMarkedMp3KeepsTheCoversBitRateClassUnlessAnotherIsAsked) {
    test::TempDir dir;
    const PcmBytes pcm = test::musicPcm(44100, 2, 6.0, 7);
    const auto encode = [&](const char* name, LameEncoder::Bitrate b) {
        auto lame = LameEncoder::create(44100, 2, false, b);
        ASSERT_TRUE(lame) << lame.error();
        ASSERT_TRUE((*lame)->writeFile(dir / name, pcm)) << name;
    };
    encode("cbr320.mp3", {320, -1});
    encode("vbr2.mp3", {0, 2});
    test::writeBytes(dir / "mark.txt", {'h'});
    auto payload = typedPayloadFromFile(dir / "mark.txt");
    ASSERT_TRUE(payload);

    struct Case {
        const char* cover;
        LameEncoder::Bitrate wanted;
        bool variable;
        int kbps;  // of a constant result
    } cases[] = {
        {"cbr320.mp3", {}, false, 320},
        {"cbr320.mp3", {96, -1}, false, 96},
        {"vbr2.mp3", {}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cover) + " " + std::to_string(c.wanted.cbrKbps));
        auto cover = mpegBitrateClassOf(dir / c.cover);
        ASSERT_TRUE(cover);
        EXPECT_EQ(cover->variable, c.variable);
        auto out =
            robustEmbedFile(dir / c.cover, *payload, RobustStrength::Normal, dir / "marked.mp3", c.wanted);
        ASSERT_TRUE(out) << out.error();
        auto marked = mpegBitrateClassOf(dir / "marked.mp3");
        ASSERT_TRUE(marked);
        EXPECT_EQ(marked->variable, c.variable);
        if (c.variable) {
            EXPECT_EQ(out->written.vbrQuality, LameEncoder::vbrQualityFor(cover->kbps));
        } else {
            EXPECT_EQ(marked->kbps, c.kbps);
        }
        EXPECT_EQ(describeBitrate(out->written, 44100, 2),
                  c.variable ? "VBR V" + std::to_string(out->written.vbrQuality)
                             : std::to_string(c.kbps) + " kbit/s");

        // The windows' save takes the same class.
        auto audio = readCoverAudio(dir / c.cover);
        ASSERT_TRUE(audio);
        ManipulasiMP3 gateway;
        ASSERT_TRUE(gateway.Save(audio->pcm,
                                 PcmFormat::pcm16(static_cast<float>(audio->rate), audio->channels),
                                 (dir / "saved.mp3").string(), audio->tags, SaveFiles::Mp3Only,
                                 c.wanted.lameDefault() ? keptBitrate(audio->bitrate) : c.wanted));
        EXPECT_EQ(mpegBitrateClassOf(dir / "saved.mp3")->variable, c.variable);
        if (!c.variable) {
            EXPECT_EQ(mpegBitrateClassOf(dir / "saved.mp3")->kbps, c.kbps);
        }
    }
    // LAME's own default, as the byte-echo mode writes it, for 22.05 kHz mono.
    EXPECT_EQ(describeBitrate({}, 22050, 1), "32 kbit/s");
}

}  // namespace
}  // namespace sonavell
