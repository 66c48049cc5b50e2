// Identification through a speed change: a copy played 5 % faster or slower fingerprints unlike its
// original, so the lookup tries a grid of factors, and the detector reads the copy with the change undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "catalogue/Catalogue.h"
#include "catalogue/Identify.h"
#include "catalogue/LeakReport.h"
#include "catalogue/MarkAdapter.h"
#include "catalogue/ShiftedLookup.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

TEST(ShiftedLookup, GridSpansTheSpeedsAndPitches) {
    const auto f = shiftFactors();
    ASSERT_EQ(f.size(), 40u);
    EXPECT_NEAR(f.front(), std::exp2(10.0 / 1200.0), 1e-12);  // nearest 1 first
    EXPECT_LT(*std::min_element(f.begin(), f.end()), 0.9);
    EXPECT_GT(*std::max_element(f.begin(), f.end()), 1.1);
    // No speed from 0.9 to 1.1 lies more than 5 cents from a factor: 10 cents off, a copy's original
    // hardly gets an index vote (a 20-cent step left 0.95 8.8 cents off, and lost it at 10,000 originals).
    for (double speed = 0.9; speed <= 1.1; speed += 0.0025) {
        double nearest = 1e9;
        for (const double x : f) nearest = std::min(nearest, std::abs(1200.0 * std::log2(speed / x)));
        nearest = std::min(nearest, std::abs(1200.0 * std::log2(speed)));
        EXPECT_LE(nearest, 5.0 + 1e-9) << speed;
    }
}

// The grid fingerprints the suspect's middle 30 s, decoded alone (an hour-long suspect's whole decode was
// gigabytes): exactly those samples, from the middle frame, in stereo as in mono; a short one whole.
TEST(ShiftedLookup, ExcerptIsTheMiddleDecodedAlone) {
    test::TempDir dir;
    struct Case {
        int channels;
        double seconds;
    };
    for (const Case c : {Case{2, 41.0}, Case{1, 37.3}, Case{2, 12.0}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.seconds) + " s");
        constexpr int kRate = 8000;
        const PcmBytes pcm = test::noisePcm(kRate, c.channels, c.seconds, 0.5, 5);
        test::writeWav(dir / "suspect.wav", pcm, kRate, c.channels);
        auto got = readShiftExcerpt(dir / "suspect.wav", c.seconds);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->rate, kRate);
        EXPECT_EQ(got->channels, c.channels);
        const std::span<const std::int16_t> all(reinterpret_cast<const std::int16_t*>(pcm.data()),
                                                pcm.size() / 2);
        const auto want = shiftExcerpt(all, kRate, c.channels);
        ASSERT_EQ(got->pcm.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got->pcm.begin()));
        EXPECT_EQ(want.size(),
                  std::min<std::size_t>(all.size(), 30u * kRate * static_cast<std::size_t>(c.channels)));
    }
}

TEST(ShiftedLookup, SpeedChangedCopiesAreIdentified) {
    test::TempDir dir;
    fs::create_directories(dir / "orig");
    test::writeMp3(dir / "orig/song.mp3", test::musicPcm(44100, 2, 20.0, 41), 44100, 2);
    test::writeMp3(dir / "orig/other.mp3", test::musicPcm(44100, 2, 20.0, 42), 44100, 2);
    auto payload = payloadFromText("Dewi");
    ASSERT_TRUE(payload);
    ASSERT_TRUE(markCopy(dir / "orig/song.mp3", *payload, RobustStrength::Normal, dir / "dewi.mp3"));
    auto cat = Catalogue::open(dir / "cat.db");
    ASSERT_TRUE(cat) << cat.error();
    const std::vector<fs::path> inputs{dir / "orig"};
    for (const AddResult& r : cat->add(inputs, 2)) ASSERT_FALSE(r.error) << r.error->message;

    const PcmBytes marked = test::toPcm(test::decodeAll(dir / "dewi.mp3"));
    struct Case {
        const char* name;
        double speed;  // how much faster the copy plays
    };
    for (const Case& c : {Case{"faster.mp3", 1.05}, Case{"slower.mp3", 0.95}}) {
        SCOPED_TRACE(c.name);
        // Resampled and played at the old rate: a speed change, pitch and tempo together.
        test::writeMp3(dir / c.name,
                       test::resampledPcm(marked, 2, 44100, static_cast<int>(std::lround(44100 / c.speed))),
                       44100, 2);
        auto r = identify(*cat, dir / c.name);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->verdict, IdentifyVerdict::Identified);
        EXPECT_EQ(r->original->entry.path.filename(), "song.mp3");
        EXPECT_EQ(textAsUtf8(r->payload->bytes), "Dewi");
        EXPECT_NEAR(r->lookupSpeed, c.speed, 0.01);
        // The report says the copy was found only with its speed undone.
        std::string html;
        ASSERT_TRUE(writeLeakReport(dir / "report.html", {dir / c.name, *r, "test"}, &html));
        EXPECT_NE(html.find("only with the copy&#39;s speed change undone"), std::string::npos);
    }

    // As it is: no grid. Unknown audio: not in the catalogue over the whole grid.
    auto plain = identify(*cat, dir / "dewi.mp3");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->verdict, IdentifyVerdict::Identified);
    EXPECT_EQ(plain->lookupSpeed, 1.0);
    // An unmarked original: read once as it is, not again at the grid's factors next to 1, which find it
    // too (the report's bound counts the reads).
    auto unmarked = identify(*cat, dir / "orig/other.mp3");
    ASSERT_TRUE(unmarked);
    EXPECT_EQ(unmarked->verdict, IdentifyVerdict::NoMark);
    EXPECT_EQ(unmarked->originalsTried, 1u);
    test::writeMp3(dir / "stranger.mp3", test::speechPcm(44100, 1, 12.0, 7), 44100, 1);
    auto stranger = identify(*cat, dir / "stranger.mp3");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->verdict, IdentifyVerdict::NotInCatalogue);
    EXPECT_EQ(stranger->originalsTried, 0u);
}

}  // namespace
}  // namespace sonavell
