// The one marking driver: pieces as each marker's rule asks for them, progress that only grows, a cancel or a
// failure that leaves no file, write failures told after the marker's own, and every mode's marking into
// memory giving the bytes its file path writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/WatermarkTask.h"
#include "watermark/shared/MarkDriver.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

// Gives at most `most` bytes a read, as a decoder may.
class Trickle : public PcmStream {
public:
    Trickle(const PcmBytes& pcm, std::size_t most) : pcm_(pcm), most_(most) {}
    PcmFormat format() const override { return PcmFormat::pcm16(44100.0f, 2); }
    std::int64_t expectedBytes() const override { return static_cast<std::int64_t>(pcm_.size()); }
    Result<std::size_t> read(std::span<uint8_t> out) override {
        const std::size_t n = std::min({out.size(), most_, pcm_.size() - at_});
        std::copy_n(reinterpret_cast<const uint8_t*>(pcm_.data()) + at_, n, out.data());
        at_ += n;
        return n;
    }
    bool decodes() const override { return true; }

private:
    const PcmBytes& pcm_;
    std::size_t most_;
    std::size_t at_ = 0;
};

// Passes every piece on unchanged and keeps their sizes; may refuse at the end.
class Recorder : public Marker {
public:
    explicit Recorder(PieceRule rule) : rule_(rule) {}
    PieceRule rule() const override { return rule_; }
    Status mark(std::span<int8_t> piece, MarkSink& sink) override {
        sizes.push_back(piece.size());
        return sink.write(piece);
    }
    Status finish(MarkSink&) override { return refusal ? Status(*refusal) : Status(); }
    std::vector<std::size_t> sizes;
    std::optional<Error> refusal;

private:
    PieceRule rule_;
};

PcmBytes ramp(std::size_t bytes) {
    PcmBytes pcm(bytes);
    for (std::size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<int8_t>(i * 7 + 3);
    return pcm;
}

TEST(MarkDriver, PiecesFollowTheMarkersRuleAndMemoryGetsEveryWholeFrame) {
    const PcmBytes pcm = ramp(103);  // 25 stereo frames and 3 bytes of a 26th
    struct Case {
        const char* what;
        PieceRule rule;
        std::vector<std::size_t> sizes;
        std::size_t kept;
    };
    PieceRule raw;
    raw.bytes = 16;
    PieceRule frames = raw;
    frames.frameBytes = 4;
    PieceRule filled = frames;
    filled.filled = true;
    const Case cases[] = {
        // Reads of at most 7 bytes: what a read gives, whole frames, or full pieces but the last.
        {"raw bytes", raw, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 5}, 103},
        {"whole frames", frames, {4, 8, 8, 8, 4, 8, 8, 8, 4, 8, 8, 8, 4, 8, 4}, 100},
        {"filled pieces", filled, {16, 16, 16, 16, 16, 16, 4}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder marker(c.rule);
        PcmBytes out;
        MarkTarget target;
        target.memory = &out;
        std::vector<double> seen;
        TaskControl control;
        control.progress = [&seen](double f) { seen.push_back(f); };
        auto run = runMarker(
            "cover.mp3",
            [&](bool) -> Result<OpenedCover> {
                return OpenedCover{std::make_unique<Trickle>(pcm, 7), {}};
            },
            [&](const PcmFormat&) -> Result<Marker*> { return &marker; }, target, control);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(marker.sizes, c.sizes);
        EXPECT_EQ(out, PcmBytes(pcm.begin(), pcm.begin() + static_cast<long>(c.kept)));
        EXPECT_EQ(run->bytes, static_cast<std::int64_t>(c.kept));
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 1.0);
    }
}

// A save that fails or is cancelled leaves the folder as it was; with later write errors the marker's
// refusal, found at the cover's end, is the one told.
TEST(MarkDriver, FailuresAndCancelsLeaveNoFileAndTheMarkersRefusalComesFirst) {
    test::TempDir dir;
    const PcmBytes pcm = ramp(4 * 44100);
    struct Case {
        const char* what;
        std::string output;
        bool later;
        bool refuse;
        bool cancel;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"cancelled after the first piece", "x.mp3", false, false, true, ErrorKind::Cancelled},
        {"refused at the end", "x.mp3", false, true, false, ErrorKind::Watermark},
        {"no folder to write in", "no/x.mp3", false, false, false, ErrorKind::Output},
        {"no folder, told later", "no/x.mp3", true, false, false, ErrorKind::Output},
        {"no folder, but refused first", "no/x.mp3", true, true, false, ErrorKind::Watermark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PieceRule rule;
        rule.frameBytes = 4;
        rule.laterWriteErrors = c.later;
        Recorder marker(rule);
        if (c.refuse) marker.refusal = Error(ErrorKind::Watermark, "does not fit");
        std::atomic<bool> cancel{false};
        TaskControl control;
        control.cancel = &cancel;
        control.progress = [&](double f) {
            if (c.cancel && f > 0.0) cancel = true;
        };
        MarkTarget target;
        target.output = (dir / c.output).string();
        auto run = runMarker(
            "cover.mp3",
            [&](bool) -> Result<OpenedCover> {
                return OpenedCover{std::make_unique<Trickle>(pcm, 4096), {}};
            },
            [&](const PcmFormat&) -> Result<Marker*> { return &marker; }, target, control);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.kind(), c.kind) << run.error();
        EXPECT_TRUE(fs::is_empty(dir.path()));
        // Told later, the failed save does not stop the reading.
        if (c.later) {
            EXPECT_EQ(marker.sizes.size(), (pcm.size() + 4095) / 4096);
        }
    }
}

// The window's path (marked into memory, saved later) and the command line's (marked into the file) are one
// driver: the same PCM, the companion WAVE file in byte-echo mode, a lossless file in the others.
TEST(MarkDriver, EveryModeMarksTheSameBytesIntoMemoryAsIntoItsFile) {
    test::TempDir dir;
    test::writeMp3(dir / "cover.mp3", test::musicPcm(44100, 2, 14.0, 7), 44100, 2);
    test::writeBytes(dir / "id.txt", {'P', 'e', 'n', 'e', 'r', 'i', 'm', 'a', '-', '0', '7'});
    struct Case {
        WatermarkMode mode;
        const char* output;   // the file written
        const char* pcmFile;  // where its PCM is read back
    };
    const Case cases[] = {
        {WatermarkMode::ByteEcho, "echo", "echo.wav"},
        {WatermarkMode::Robust, "robust.wav", "robust.wav"},
        {WatermarkMode::Blind, "blind.flac", "blind.flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EmbedRequest r;
        r.mode = c.mode;
        r.cover = dir / "cover.mp3";
        r.coverName = r.cover.string();
        r.watermark = dir / "id.txt";
        r.output = (dir / c.output).string();
        r.echo = {0.5, 700};
        auto marked = markAudio(r, nullptr);
        ASSERT_TRUE(marked) << marked.error();
        auto written = embedFile(r, nullptr);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(marked->report.mode(), c.mode);
        EXPECT_EQ(written->mode(), c.mode);
        auto source = ManipulasiMP3::openFile(dir / c.pcmFile);
        if (!source) source = ManipulasiMP3::openAnyAudio(dir / c.pcmFile);
        ASSERT_TRUE(source) << source.error();
        auto back = ManipulasiMP3::readAll(**source);
        ASSERT_TRUE(back) << back.error();
        ASSERT_EQ(back->size(), marked->pcm.size());
        EXPECT_TRUE(*back == marked->pcm);
        // And it is marked: not the cover's own decoding.
        auto cover = ManipulasiMP3::openFile(dir / "cover.mp3");
        ASSERT_TRUE(cover);
        EXPECT_FALSE(*ManipulasiMP3::readAll(**cover) == marked->pcm);
    }
}

}  // namespace
}  // namespace sonavell
