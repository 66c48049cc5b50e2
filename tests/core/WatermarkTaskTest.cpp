// The embedding facade: blind mode's limit and round trip, progress that only grows and reaches the end,
// a cancel at any stage that leaves no file, and a chosen bit rate that reaches the marked MP3.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/MpegDecoder.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/WatermarkTask.h"
#include "watermark/blind/BlindTask.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

// Every entry of a folder, hidden temporaries included.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class WatermarkTask : public ::testing::Test {
protected:
    void SetUp() override {
        // Long enough for one blind block and for a save of several pieces.
        test::writeMp3(dir / "cover.mp3", test::musicPcm(44100, 2, 14.0, 31), 44100, 2);
        test::writeBytes(dir / "id.txt", {'P', 'e', 'n', 'e', 'r', 'i', 'm', 'a', '-', '0', '4', '2'});
    }
    EmbedRequest request(WatermarkMode mode) const {
        EmbedRequest r;
        r.mode = mode;
        r.cover = dir / "cover.mp3";
        r.coverName = r.cover.string();
        r.watermark = dir / "id.txt";
        r.output = (dir / "marked").string();
        r.echo = {0.5, 500};
        return r;
    }
    test::TempDir dir;
};

TEST_F(WatermarkTask, BlindRefusesMoreThanSixteenBytesWithBothFigures) {
    test::writeBytes(dir / "long.txt", std::vector<uint8_t>(17, 'x'));
    EmbedRequest r = request(WatermarkMode::Blind);
    r.watermark = dir / "long.txt";
    const auto before = entries(dir.path());
    EmbedRefusal refusal;
    auto report = embedFile(r, nullptr, {}, &refusal);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.kind(), ErrorKind::Watermark);
    EXPECT_NE(report.error().find("17 bytes; blind mode carries at most 16 bytes"), std::string::npos)
        << report.error();
    EXPECT_EQ(refusal.size, 17);
    EXPECT_EQ(refusal.capacity, 16);
    EXPECT_EQ(entries(dir.path()), before);
}

TEST_F(WatermarkTask, EveryModeReportsGrowingProgressToTheEndAndBlindReadsBackAlone) {
    for (const WatermarkMode mode : {WatermarkMode::ByteEcho, WatermarkMode::Robust, WatermarkMode::Blind}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::vector<double> seen;
        TaskControl control;
        control.progress = [&seen](double f) { seen.push_back(f); };
        // A rate other than the cover's 128 kbit/s, chosen by the user.
        EmbedRequest r = request(mode);
        r.bitrate = {192, -1};
        auto report = embedFile(r, nullptr, control);
        ASSERT_TRUE(report) << report.error();
        ASSERT_GE(seen.size(), 3u);
        for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
        EXPECT_GE(seen.front(), 0.0);
        EXPECT_EQ(seen.back(), 1.0);
        const auto written = mpegBitrateClassOf(report->output);
        ASSERT_TRUE(written);
        EXPECT_FALSE(written->variable);
        EXPECT_EQ(written->kbps, 192);
        EXPECT_EQ(report->bitrateText(), "192 kbit/s");
        if (mode == WatermarkMode::Blind) {
            auto found = blindExtractFile(report->output, BlindKey{});
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(*found->payload, test::readBytes(dir / "id.txt"));
        }
    }
    // Unchosen, blind mode keeps the cover's class.
    EmbedRequest r = request(WatermarkMode::Blind);
    r.output = (dir / "kept").string();
    auto kept = embedFile(r, nullptr);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(mpegBitrateClassOf(kept->output)->kbps, mpegBitrateClassOf(dir / "cover.mp3")->kbps);
}

// A cancel once the task has reached `at` of its progress: embedding in the streaming modes, marking or
// saving in blind mode.
TEST_F(WatermarkTask, ACancelAtAnyStageLeavesNoFileAndNoTemporary) {
    struct Case {
        WatermarkMode mode;
        double at;
    };
    const Case cases[] = {{WatermarkMode::ByteEcho, 0.0},
                          {WatermarkMode::ByteEcho, 0.5},
                          {WatermarkMode::Robust, 0.5},
                          {WatermarkMode::Blind, 0.1},
                          {WatermarkMode::Blind, 0.8}};
    const auto before = entries(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " at " + std::to_string(c.at));
        std::atomic<bool> cancel{false};
        TaskControl control;
        control.cancel = &cancel;
        control.progress = [&cancel, at = c.at](double f) {
            if (f >= at) cancel = true;
        };
        auto report = embedFile(request(c.mode), nullptr, control);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.kind(), ErrorKind::Cancelled) << report.error();
        EXPECT_EQ(entries(dir.path()), before);
    }
    // The window's halves: marked in memory, then the save cancelled half way, the companion too.
    for (const WatermarkMode mode : {WatermarkMode::ByteEcho, WatermarkMode::Blind}) {
        auto marked = markAudio(request(mode), nullptr);
        ASSERT_TRUE(marked) << marked.error();
        std::atomic<bool> cancel{false};
        TaskControl control;
        control.cancel = &cancel;
        control.progress = [&cancel](double f) {
            if (f >= 0.3) cancel = true;
        };
        auto saved = saveMarked(*marked, dir / "cover.mp3", (dir / "saved").string(), nullptr, control);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.kind(), ErrorKind::Cancelled);
        EXPECT_EQ(entries(dir.path()), before);
    }
}

}  // namespace
}  // namespace sonavell
