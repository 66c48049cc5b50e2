// Robust mode end to end: embed, through real MP3 files and edits, detect with the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/robust/RobustDetect.h"
#include "watermark/robust/RobustEmbed.h"

namespace sonavell {
namespace {

using test::TempDir;

using test::throughMp3;

TypedPayload textPayload(const std::string& s) { return {PayloadType::Text, {s.begin(), s.end()}}; }

Result<RobustDetection> detect(const PcmBytes& marked, int markedRate, int markedChannels,
                               const PcmBytes& original, int rate, int channels) {
    return robustDetect({marked, markedRate, markedChannels}, {original, rate, channels});
}

struct Case {
    const char* name;
    int rate;
    int channels;
    RobustStrength strength;
    bool speech;
};

TEST(RobustMode, EveryStrengthSurvivesAnMp3ReEncodeAtTwoRates) {
    const Case cases[] = {
        {"gentle 44.1k stereo music", 44100, 2, RobustStrength::Gentle, false},
        {"normal 44.1k stereo speech", 44100, 2, RobustStrength::Normal, true},
        {"dense 44.1k stereo music", 44100, 2, RobustStrength::Dense, false},
        {"gentle 22.05k mono speech", 22050, 1, RobustStrength::Gentle, true},
        {"normal 22.05k mono music", 22050, 1, RobustStrength::Normal, false},
        {"dense 22.05k mono music", 22050, 1, RobustStrength::Dense, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The gentle frame repeats at least twice: it wants a longer cover for the same text.
        const double seconds = c.strength == RobustStrength::Gentle ? 18.0 : 12.0;
        const PcmBytes cover = throughMp3(dir, "cover.mp3",
                                          c.speech ? test::speechPcm(c.rate, c.channels, seconds, 3)
                                                   : test::musicPcm(c.rate, c.channels, seconds, 4),
                                          c.rate, c.channels);
        PcmBytes marked = cover;
        const TypedPayload payload = textPayload("Sonavell");
        auto report = robustEmbed(marked, c.rate, c.channels, payload, c.strength);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->clipped, 0u);
        const PcmBytes once = throughMp3(dir, "marked.mp3", marked, c.rate, c.channels);
        const PcmBytes twice = throughMp3(dir, "again.mp3", once, c.rate, c.channels);
        auto found = detect(twice, c.rate, c.channels, cover, c.rate, c.channels);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->payload, payload);
        EXPECT_EQ(found->strength, foundStrengthOf(c.strength));
    }
}

// Trim the first 0.37 s, halve the volume and mix down to mono after the re-encode: the detector must
// realign and refit the channel.
TEST(RobustMode, SurvivesTrimVolumeAndMonoDownmix) {
    TempDir dir;
    const int rate = 44100;
    const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, 2, 12.0, 9), rate, 2);
    PcmBytes marked = cover;
    const TypedPayload payload{PayloadType::Gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0}};
    ASSERT_TRUE(robustEmbed(marked, rate, 2, payload, RobustStrength::Normal));
    const PcmBytes decoded = throughMp3(dir, "marked.mp3", marked, rate, 2);
    const std::size_t cut = static_cast<std::size_t>(0.37 * rate);
    PcmBytes edited;
    for (std::size_t n = cut; n < decoded.size() / 4; ++n) {
        const int mono = (test::sampleAt(decoded, 2, n, 0) + test::sampleAt(decoded, 2, n, 1)) / 4;
        edited.push_back(static_cast<int8_t>(static_cast<uint16_t>(mono) & 0xff));
        edited.push_back(static_cast<int8_t>(static_cast<uint16_t>(mono) >> 8));
    }
    auto found = detect(edited, rate, 1, cover, rate, 2);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->payload, payload);
    EXPECT_NEAR(found->diagnostics.lag, -static_cast<long>(cut), 2);
    EXPECT_NEAR(found->diagnostics.gain, 0.5, 0.05);
}

// Resampled to 48 kHz and kept there (saved again as a 48 kHz MP3): the detector brings the copy back to
// the original's rate, and the channel fit absorbs the resampler's sub-sample delay and filter.
TEST(RobustMode, SurvivesResamplingTo48kHz) {
    TempDir dir;
    const int rate = 44100;
    const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, 2, 10.0, 12), rate, 2);
    PcmBytes marked = cover;
    const TypedPayload payload = textPayload("48k");
    ASSERT_TRUE(robustEmbed(marked, rate, 2, payload, RobustStrength::Normal));
    const PcmBytes decoded = throughMp3(dir, "marked.mp3", marked, rate, 2);
    const PcmBytes at48k =
        throughMp3(dir, "at48k.mp3", test::resampledPcm(decoded, 2, rate, 48000), 48000, 2);
    auto found = detect(at48k, 48000, 2, cover, rate, 2);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->payload, payload);
    EXPECT_EQ(found->strength, RobustFoundStrength::GentleOrNormal);
}

// A payload of exactly the capacity in a cover with 1.5 s of silence in the middle: its slots are erased,
// the code fills them in. One byte more is refused with the capacity, the audio left as it was.
TEST(RobustMode, PayloadAtCapacityWithASilentStretchAndOneByteOver) {
    TempDir dir;
    const int rate = 32000;
    PcmBytes raw = test::musicPcm(rate, 2, 12.0, 21);
    std::fill(raw.begin() + 4 * 5 * rate, raw.begin() + 4 * 13 * rate / 2, int8_t{0});
    const PcmBytes cover = throughMp3(dir, "cover.mp3", raw, rate, 2);
    const std::int64_t capacity =
        robustCapacity(static_cast<std::int64_t>(cover.size() / 4), rate, RobustStrength::Normal);
    ASSERT_GT(capacity, 4);
    TypedPayload payload = textPayload(std::string(static_cast<std::size_t>(capacity), 'x'));
    for (std::size_t i = 0; i < payload.bytes.size(); ++i)
        payload.bytes[i] = static_cast<uint8_t>('a' + i % 26);

    PcmBytes tooMuch = cover;
    TypedPayload over = payload;
    over.bytes.push_back('!');
    auto refused = robustEmbed(tooMuch, rate, 2, over, RobustStrength::Normal);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("is " + std::to_string(capacity) + " bytes"), std::string::npos)
        << refused.error();
    EXPECT_EQ(tooMuch, cover);

    PcmBytes marked = cover;
    auto report = robustEmbed(marked, rate, 2, payload, RobustStrength::Normal);
    ASSERT_TRUE(report) << report.error();
    EXPECT_LT(report->repetitions, 1.1);
    auto found = detect(throughMp3(dir, "marked.mp3", marked, rate, 2), rate, 2, cover, rate, 2);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->payload, payload);

    // The gentle echo's frame repeats at least twice: its capacity is what fits so, and no byte more.
    const std::int64_t gentle =
        robustCapacity(static_cast<std::int64_t>(cover.size() / 4), rate, RobustStrength::Gentle);
    ASSERT_GT(gentle, 0);
    const auto text = [](std::int64_t n) {
        return textPayload(std::string(static_cast<std::size_t>(n), 'g'));
    };
    PcmBytes soft = cover;
    auto fits = robustEmbed(soft, rate, 2, text(gentle), RobustStrength::Gentle);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_GE(fits->repetitions, 2.0);
    PcmBytes softOver = cover;
    EXPECT_FALSE(robustEmbed(softOver, rate, 2, text(gentle + 1), RobustStrength::Gentle));
}

TEST(RobustMode, UnmarkedAudioAndAWrongOriginalAreRefused) {
    TempDir dir;
    const int rate = 44100;
    const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, 2, 10.0, 31), rate, 2);
    const PcmBytes other = throughMp3(dir, "other.mp3", test::speechPcm(rate, 2, 10.0, 32), rate, 2);
    PcmBytes marked = cover;
    ASSERT_TRUE(robustEmbed(marked, rate, 2, textPayload("abc"), RobustStrength::Dense));
    const PcmBytes markedMp3 = throughMp3(dir, "marked.mp3", marked, rate, 2);

    const auto unmarked = detect(throughMp3(dir, "plain.mp3", cover, rate, 2), rate, 2, cover, rate, 2);
    ASSERT_FALSE(unmarked);
    EXPECT_EQ(unmarked.error().rfind("no watermark found: ", 0), 0u) << unmarked.error();
    EXPECT_NE(unmarked.error().find("looks unmarked"), std::string::npos) << unmarked.error();

    const auto wrong = detect(markedMp3, rate, 2, other, rate, 2);
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("does not match this original"), std::string::npos) << wrong.error();
}

// Marking runs while the cover decodes and the encoder takes each piece as soon as it is marked: any cut
// into pieces, with two slots of look-ahead until the length is known, must give the samples and the report
// of one pass, including pieces shorter than the echo's delay and loud audio that clips.
TEST(RobustMode, MarkingInPiecesGivesTheSamplesOfOnePass) {
    const int rate = 22050;
    for (const int channels : {1, 2}) {
        PcmBytes cover = test::musicPcm(rate, channels, 3.0, 5);
        for (std::size_t i = 0; i + 1 < cover.size(); i += 2) {  // 4x louder, held at full scale
            const auto v = static_cast<int16_t>(static_cast<uint8_t>(cover[i]) |
                                                (static_cast<uint8_t>(cover[i + 1]) << 8));
            const auto u = static_cast<uint16_t>(std::clamp(4 * v, -32768, 32767));
            cover[i] = static_cast<int8_t>(u & 0xff);
            cover[i + 1] = static_cast<int8_t>(u >> 8);
        }
        const TypedPayload payload = textPayload("pieces");
        PcmBytes whole = cover;
        auto once = robustEmbed(whole, rate, channels, payload, RobustStrength::Dense);
        ASSERT_TRUE(once) << once.error();
        ASSERT_GT(once->clipped, 0u);
        const std::size_t frames = cover.size() / (2 * static_cast<std::size_t>(channels));
        const auto lookAhead = static_cast<std::size_t>(2 * robustGeometry(RobustStrength::Dense, rate).slot);
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{19}, std::size_t{20}, std::size_t{21}, std::size_t{1000}, frames}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, pieces of " + std::to_string(piece));
            auto marker = RobustMarker::plan(rate, channels, payload, RobustStrength::Dense);
            ASSERT_TRUE(marker) << marker.error();
            // The length becomes known only with the last piece, as when the cover is still decoding.
            PcmBytes pieces = cover;
            const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
            for (std::size_t at = 0; at < frames; at += piece) {
                const std::size_t n = std::min(piece, frames - at);
                if (at + n == frames) {
                    ASSERT_TRUE(marker->setLength(frames));
                }
                marker->mark(std::span<int8_t>(pieces).subspan(at * frameBytes, n * frameBytes),
                             std::min(frames - at - n, lookAhead));
            }
            EXPECT_EQ(pieces, whole);
            EXPECT_EQ(marker->report().clipped, once->clipped);
            EXPECT_NEAR(marker->report().snrDb, once->snrDb, 1e-9);
        }
    }
}

}  // namespace
}  // namespace sonavell
