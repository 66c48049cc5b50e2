// Blind mode over PCM and files: the mark read back from the marked audio alone, after the edits a
// published file meets; the masking that shapes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "support/MusicLike.h"
#include "support/Stretch.h"
#include "support/TestSupport.h"
#include "watermark/blind/BlindCode.h"
#include "watermark/blind/BlindMark.h"
#include "watermark/blind/BlindMasking.h"
#include "watermark/blind/BlindTask.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell {
namespace {

using test::musicPcm;

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

DecodedAudio audio(PcmBytes pcm, int rate, int channels) {
    DecodedAudio a;
    a.pcm = std::move(pcm);
    a.rate = rate;
    a.channels = channels;
    return a;
}

BlindDetectOptions noSpeed() {
    BlindDetectOptions o;
    o.speedSearch = false;
    return o;
}

TEST(BlindMode, RoundTripAtEachRateAndLayout) {
    struct Case {
        int rate, channels;
        BlindStrength strength;
    };
    for (const Case c : {Case{44100, 2, BlindStrength::Normal}, Case{48000, 1, BlindStrength::Gentle},
                         Case{22050, 2, BlindStrength::Gentle}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        DecodedAudio a = audio(musicPcm(c.rate, c.channels, 13.0, 11), c.rate, c.channels);
        const PcmBytes cover = a.pcm;
        auto report = blindMarkPcm(a, bytesOf("Label #A17"), c.strength, BlindKey{});
        ASSERT_TRUE(report) << report.error();
        EXPECT_GT(report->snrDb, 20.0);
        EXPECT_LT(report->snrDb, 60.0);
        EXPECT_EQ(a.pcm.size(), cover.size());
        const BlindDetection found = blindDetectPcm(a, BlindKey{}, noSpeed());
        ASSERT_TRUE(found.payload);
        EXPECT_EQ(*found.payload, bytesOf("Label #A17"));
        EXPECT_GT(found.pilotZ, 5.0);  // one block; gentle at 22.05 kHz is the weakest case
        EXPECT_FALSE(blindDetectPcm(audio(cover, c.rate, c.channels), BlindKey{}, noSpeed()).payload);
    }
}

TEST(BlindMode, ShortCoverAndLongPayloadAreRefused) {
    DecodedAudio a = audio(musicPcm(44100, 1, 10.0, 3), 44100, 1);
    auto r = blindMarkPcm(a, bytesOf("x"), BlindStrength::Normal, BlindKey{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.kind(), ErrorKind::Watermark);
    DecodedAudio b = audio(musicPcm(44100, 1, 13.0, 3), 44100, 1);
    auto s = blindMarkPcm(b, bytesOf(std::string(20, 'x')), BlindStrength::Normal, BlindKey{});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("20 bytes"), std::string::npos);
    EXPECT_NE(s.error().find("16 bytes"), std::string::npos);
}

// The masking model: a tone masks far less than noise of the same power (Johnston's offsets, the
// frame's flatness choosing), and the spreading reaches further up than down.
TEST(BlindMasking, AToneMasksLessThanNoise) {
    const BlindMasking masking;
    std::vector<float> flat(BlindMasking::kBins, 1.0f), tone(BlindMasking::kBins, 0.0f);
    const int k = 70;  // 3 kHz
    const int b = masking.bandOf(k);
    tone[k] = 1000.0f;
    std::array<float, BlindMasking::kBands> noiseT{}, toneT{};
    masking.thresholds(flat, noiseT);
    masking.thresholds(tone, toneT);
    const auto db = [](double x) { return 10.0 * std::log10(x); };
    EXPECT_NEAR(db(toneT[b] / 1000.0), -(14.5 + b), 1.0);
    EXPECT_LT(db(toneT[b + 2]), db(toneT[b]) - 12.0);
    EXPECT_GT(db(toneT[b + 2]), db(toneT[b - 2]) + 10.0);  // upward spreading is the wider
    double bandPower = 0.0;
    for (int i = 1; i < BlindMasking::kBins; ++i) bandPower += masking.bandOf(i) == b ? 1.0 : 0.0;
    EXPECT_NEAR(db(noiseT[b] / bandPower), -5.5, 3.0);
    std::array<float, BlindMasking::kBands> silent{};
    masking.thresholds(std::vector<float>(BlindMasking::kBins, 0.0f), silent);
    EXPECT_EQ(silent[b], 0.0f);
}

// The check the benchmark reports sees the mark where it is: ten times its amplitude is 20 dB more in
// every frame, and over the threshold nearly everywhere.
TEST(BlindMasking, TheCheckMeasuresTheMarkAgainstTheThreshold) {
    DecodedAudio a = audio(musicPcm(44100, 1, 13.0, 5), 44100, 1);
    const PcmBytes cover = a.pcm;
    auto report = blindMarkPcm(a, bytesOf("ID-000000042"), BlindStrength::Normal, BlindKey{});
    ASSERT_TRUE(report) << report.error();
    const auto floats = [](const PcmBytes& pcm) {
        std::vector<float> x(pcm.size() / 2);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] =
                static_cast<float>(static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8))) / 32768.0f;
        return x;
    };
    const std::vector<float> host = floats(cover), marked = floats(a.pcm);
    const BlindMaskingReport check = blindMaskingCheck(host, marked);
    ASSERT_GT(check.frames, 500u);
    ASSERT_EQ(check.worst.size(), 3u);
    EXPECT_GE(check.worst[0].nmrDb, check.worst[2].nmrDb);
    const BlindMasking masking;
    EXPECT_GE(check.worst[0].band, masking.bandOf(kBlindLowBin));
    EXPECT_LE(check.worst[0].band, masking.bandOf(kBlindLowBin + kBlindBins - 1));
    EXPECT_LT(check.worst[0].seconds, 13.0);

    // Ten times the mark's amplitude is over the threshold nearly everywhere.
    std::vector<float> loud(marked.size());
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = host[i] + 10.0f * (marked[i] - host[i]);
    const BlindMaskingReport exposed = blindMaskingCheck(host, loud);
    EXPECT_NEAR(exposed.meanWorstNmrDb, check.meanWorstNmrDb + 20.0, 0.5);
    EXPECT_GT(exposed.over, check.frames * 9 / 10);
}

// The mark against the host in band bins lo..hi (offsets into the band): their powers summed over the
// marker's frames (Hann, as it analyses them), the ratio in dB.
double markToHostDb(const std::vector<float>& cover, const std::vector<float>& marked, int lo, int hi) {
    constexpr int N = kBlindFrame;
    std::vector<std::complex<double>> basis;  // Hann times the bin's complex exponential, per bin
    for (int k = lo; k <= hi; ++k)
        for (int i = 0; i < N; ++i)
            basis.push_back((0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / N)) *
                            std::polar(1.0, -2.0 * std::numbers::pi * (kBlindLowBin + k) * i / N));
    double mark = 0.0, host = 0.0;
    for (std::size_t start = 0; start + N <= cover.size(); start += N) {
        for (int b = 0; b <= hi - lo; ++b) {
            std::complex<double> c = 0.0, d = 0.0;
            for (int i = 0; i < N; ++i) {
                const auto at = start + static_cast<std::size_t>(i);
                const std::complex<double> e = basis[static_cast<std::size_t>(b * N + i)];
                c += e * static_cast<double>(cover[at]);
                d += e * static_cast<double>(marked[at] - cover[at]);
            }
            host += std::norm(c);
            mark += std::norm(d);
        }
    }
    return 10.0 * std::log10(mark / host);
}

// Noise falling 12 dB an octave above 700 Hz: the band's top is far weaker than its bottom, and its bins are
// where a dB change costs least energy and where PEAQ hears it. Both strengths lean the mark towards
// them; normal, its weights capped, leans less than gentle does (with gentle's weights it leaned more).
TEST(BlindMasking, NormalLeansLessOnWeakBinsThanGentle) {
    constexpr int rate = 44100;
    std::mt19937 noise(7);
    std::normal_distribution<double> white(0.0, 1.0);
    const double pole = std::exp(-2.0 * std::numbers::pi * 700.0 / rate);
    double y1 = 0.0, y2 = 0.0;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(13.0 * rate));
    for (std::int16_t& v : samples) {
        y1 = pole * y1 + (1.0 - pole) * white(noise);
        y2 = pole * y2 + (1.0 - pole) * y1;
        v = static_cast<std::int16_t>(std::lround(std::clamp(0.4 * y2, -1.0, 1.0) * 32767.0));
    }
    PcmBytes pcm(samples.size() * 2);
    std::memcpy(pcm.data(), samples.data(), pcm.size());  // little-endian, as the PCM is
    const auto floats = [](const PcmBytes& p) {
        std::vector<float> x(p.size() / 2);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = test::sampleAt(p, 1, i, 0) / 32768.0f;
        return x;
    };
    const std::vector<float> host = floats(pcm);
    std::array<double, 2> lean{};  // top quarter of the band against its bottom quarter, dB
    for (const BlindStrength s : kBlindStrengths) {
        SCOPED_TRACE(std::string(blindStrengthName(s)));
        DecodedAudio a = audio(pcm, rate, 1);
        ASSERT_TRUE(blindMarkPcm(a, bytesOf("weak bins"), s, BlindKey{}));
        const std::vector<float> marked = floats(a.pcm);
        lean[s == BlindStrength::Normal] = markToHostDb(host, marked, kBlindBins * 3 / 4, kBlindBins - 1) -
                                           markToHostDb(host, marked, 0, kBlindBins / 4 - 1);
        const BlindDetection found = blindDetectPcm(a, BlindKey{}, noSpeed());
        ASSERT_TRUE(found.payload);
        EXPECT_EQ(*found.payload, bytesOf("weak bins"));
    }
    EXPECT_GT(lean[0], 6.0);
    EXPECT_LT(lean[1], lean[0] - 0.75);
}

// Files stream through the marker block by block at every rate (another rate through resamplers both
// ways), with progress to the end, the cover's length and rate kept; speech-like audio at 22.05 kHz mono
// keeps its mark through the 32 kbit/s MP3 its class is written at. The file's reader finds it too.
TEST(BlindMode, FilesStreamAtEveryRateAndReadBackExact) {
    struct Case {
        int rate, channels;
        bool speech;
    };
    for (const Case c : {Case{44100, 2, false}, Case{48000, 2, false}, Case{22050, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        const test::TempDir dir;
        const auto cover = dir.path() / "cover.mp3", marked = dir.path() / "marked.mp3";
        const double seconds = 30.0;
        test::writeMp3(cover,
                       c.speech ? test::speechPcm(c.rate, c.channels, seconds, 7)
                                : test::musicPcm(c.rate, c.channels, seconds, 7),
                       c.rate, c.channels);
        double last = 0.0;
        TaskControl control;
        control.progress = [&](double f) { last = f; };
        auto out = blindEmbedFile(cover, bytesOf("Penerima-042"), BlindStrength::Normal, BlindKey{}, marked,
                                  {}, control);
        ASSERT_TRUE(out) << out.error();
        EXPECT_NEAR(out->report.seconds, seconds, 0.2);
        EXPECT_GT(out->report.blocks, 2.4);
        EXPECT_GT(last, 0.9);
        auto read = readAudioFile(marked);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->rate, c.rate);
        // As long as the cover, within one MP3 frame of LAME's padding.
        auto coverRead = readAudioFile(cover);
        ASSERT_TRUE(coverRead);
        EXPECT_NEAR(read->frames(), coverRead->frames(), 1152);
        const BlindDetection found = blindDetectPcm(*read, BlindKey{}, noSpeed());
        ASSERT_TRUE(found.payload) << "pilot " << found.pilotZ;
        EXPECT_EQ(*found.payload, bytesOf("Penerima-042"));
        auto searched = blindSearchFile(marked, BlindKey{}, noSpeed());
        ASSERT_TRUE(searched) << searched.error();
        ASSERT_TRUE(searched->payload);
        EXPECT_EQ(*searched->payload, bytesOf("Penerima-042"));
    }
}

// A file is searched window by window as it is read. A marked stretch of 22 s, 100 s into a stream of
// 200 s, is found with windows of four blocks (in the fifth window) and with windows of fourteen (in the
// middle of the first, past its first six blocks), the progress only rising to the end; the stream unmarked
// gives nothing, and a cancel stops it. With the usual window the stream is one window, searched exactly
// as the whole copy in memory is.
TEST(BlindMode, WindowedFileSearchFindsALateStretchAndNothingElsewhere) {
    const test::TempDir dir;
    const PcmBytes head = musicPcm(44100, 1, 100.0, 31), tail = musicPcm(44100, 1, 78.0, 32);
    DecodedAudio stretch = audio(musicPcm(44100, 1, 22.0, 33), 44100, 1);
    const PcmBytes cover = stretch.pcm;
    ASSERT_TRUE(blindMarkPcm(stretch, bytesOf("late-0042"), BlindStrength::Normal, BlindKey{}));
    const auto write = [&](const std::string& name, const PcmBytes& middle) {
        PcmBytes pcm = head;
        pcm.insert(pcm.end(), middle.begin(), middle.end());
        pcm.insert(pcm.end(), tail.begin(), tail.end());
        const auto file = dir.path() / name;
        test::writeWav(file, pcm, 44100, 1);
        return file;
    };
    const auto marked = write("marked.wav", stretch.pcm), unmarked = write("unmarked.wav", cover);
    const auto windowsOf = [](std::size_t blocks) {
        BlindDetectOptions o = noSpeed();
        o.windowBlocks = blocks;
        return o;
    };

    for (const std::size_t blocks : {4u, 14u}) {
        SCOPED_TRACE(std::to_string(blocks) + "-block windows");
        std::vector<double> shares;
        TaskControl control;
        control.progress = [&](double f) { shares.push_back(f); };
        auto found = blindSearchFile(marked, BlindKey{}, windowsOf(blocks), control);
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(found->payload) << "pilot " << found->pilotZ;
        EXPECT_EQ(*found->payload, bytesOf("late-0042"));
        ASSERT_FALSE(shares.empty());
        EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
        EXPECT_EQ(shares.back(), 1.0);

        auto nothing = blindSearchFile(unmarked, BlindKey{}, windowsOf(blocks));
        ASSERT_TRUE(nothing) << nothing.error();
        EXPECT_FALSE(nothing->payload);
        EXPECT_GT(nothing->candidates, 5);  // more than one window searched
    }

    std::atomic<bool> stop{false};
    TaskControl cancel;
    cancel.cancel = &stop;
    cancel.progress = [&](double f) { stop = stop || f > 0.5; };
    auto stopped = blindSearchFile(unmarked, BlindKey{}, windowsOf(4), cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.kind(), ErrorKind::Cancelled);

    auto scan = readBlindScan(marked);
    ASSERT_TRUE(scan);
    const BlindDetection whole = blindDetectScan(*scan, BlindKey{}, noSpeed());
    auto windowed = blindSearchFile(marked, BlindKey{}, noSpeed());
    ASSERT_TRUE(windowed);
    EXPECT_EQ(windowed->payload, whole.payload);
    EXPECT_EQ(windowed->pilotZ, whole.pilotZ);
    EXPECT_EQ(windowed->offset, whole.offset);
    EXPECT_EQ(windowed->candidates, whole.candidates);
}

TEST(BlindMode, ACancelledEmbeddingWritesNothing) {
    const test::TempDir dir;
    const auto cover = dir.path() / "cover.mp3", marked = dir.path() / "marked.mp3";
    test::writeMp3(cover, test::musicPcm(44100, 2, 14.0, 3), 44100, 2);
    std::atomic<bool> stop{true};
    TaskControl control;
    control.cancel = &stop;
    auto out = blindEmbedFile(cover, bytesOf("x"), BlindStrength::Normal, BlindKey{}, marked, {}, control);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(marked));
}

// Cutting 10 s from the middle puts the blocks after the cut on another grid: folded on the first grid
// alone they drown its copies. Gentle marks on 40 s, cut at two places; the cover after the same cut
// gives nothing.
TEST(BlindMode, ACutFromTheMiddleKeepsTheMark) {
    DecodedAudio marked = audio(musicPcm(44100, 2, 40.0, 21), 44100, 2);
    const PcmBytes cover = marked.pcm;
    ASSERT_TRUE(blindMarkPcm(marked, bytesOf("cut-0042"), BlindStrength::Gentle, BlindKey{}));
    const auto cut = [](PcmBytes pcm, double from) {
        const auto at = [](double s) { return static_cast<long>(std::lround(s * 44100) * 4); };
        pcm.erase(pcm.begin() + at(from), pcm.begin() + at(from + 10.0));
        return pcm;
    };
    for (const double from : {15.0, 21.3}) {
        SCOPED_TRACE("cut at " + std::to_string(from) + " s");
        const BlindDetection found =
            blindDetectPcm(audio(cut(marked.pcm, from), 44100, 2), BlindKey{}, noSpeed());
        ASSERT_TRUE(found.payload) << "pilot " << found.pilotZ;
        EXPECT_EQ(*found.payload, bytesOf("cut-0042"));
        const BlindDetection unmarked =
            blindDetectPcm(audio(cut(cover, from), 44100, 2), BlindKey{}, noSpeed());
        EXPECT_FALSE(unmarked.payload);
        EXPECT_LE(unmarked.candidates, 5);
    }
}

class BlindAttacks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        marked_ = new DecodedAudio(audio(musicPcm(44100, 2, 26.0, 5), 44100, 2));
        cover_ = new PcmBytes(marked_->pcm);
        ASSERT_TRUE(blindMarkPcm(*marked_, bytesOf("(c) Sonavell"), BlindStrength::Normal, BlindKey{}));
    }
    static void TearDownTestSuite() {
        delete marked_;
        delete cover_;
    }
    static DecodedAudio* marked_;
    static PcmBytes* cover_;
};
DecodedAudio* BlindAttacks::marked_ = nullptr;
PcmBytes* BlindAttacks::cover_ = nullptr;

TEST_F(BlindAttacks, SurvivesMp3AndATrim) {
    const test::TempDir dir;
    const auto mp3 = dir.path() / "marked.mp3";
    test::writeMp3(mp3, marked_->pcm, 44100, 2);
    auto decoded = readAudioFile(mp3);
    ASSERT_TRUE(decoded);
    // Cut 3.37 s off the start: neither a frame nor a block boundary.
    const std::size_t cut = 148617 * 4;
    decoded->pcm.erase(decoded->pcm.begin(), decoded->pcm.begin() + static_cast<long>(cut));
    const BlindDetection found = blindDetectPcm(*decoded, BlindKey{}, noSpeed());
    ASSERT_TRUE(found.payload);
    EXPECT_EQ(*found.payload, bytesOf("(c) Sonavell"));
}

// Other sound on top, then an MP3 as a re-upload makes it: other music 12 dB under the marked music, a
// voice-over 6 dB under it, pink noise (Kellet's filter over white noise) 20 dB under it. The mark reads
// at normal strength; the unmarked cover under the same sound gives nothing.
TEST_F(BlindAttacks, OtherMusicOrPinkNoiseOnTopStillReads) {
    const auto samples = [](const PcmBytes& pcm) {
        std::vector<double> x(pcm.size() / 2);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = test::sampleAt(pcm, 1, i, 0);
        return x;
    };
    const auto rms = [](const std::vector<double>& x) {
        double s = 0.0;
        for (const double v : x) s += v * v;
        return std::sqrt(s / static_cast<double>(x.size()));
    };
    const std::vector<double> other = samples(musicPcm(44100, 2, 26.0, 99));
    std::vector<double> pink(other.size());
    {
        std::mt19937 gen(3);
        std::normal_distribution<double> white(0.0, 1.0);
        std::array<std::array<double, 7>, 2> b{};  // per channel
        for (std::size_t i = 0; i < pink.size(); ++i) {
            auto& f = b[i % 2];
            const double w = white(gen);
            f[0] = 0.99886 * f[0] + w * 0.0555179;
            f[1] = 0.99332 * f[1] + w * 0.0750759;
            f[2] = 0.96900 * f[2] + w * 0.1538520;
            f[3] = 0.86650 * f[3] + w * 0.3104856;
            f[4] = 0.55000 * f[4] + w * 0.5329522;
            f[5] = -0.7616 * f[5] - w * 0.0168980;
            pink[i] = f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6] + w * 0.5362;
            f[6] = w * 0.115926;
        }
    }
    // host + other scaled to `db` under the host's RMS, kept under full scale by one gain for the whole.
    const auto overlay = [&](const PcmBytes& host, const std::vector<double>& on, double db) {
        const std::vector<double> x = samples(host);
        const double g = rms(x) / rms(on) * std::pow(10.0, -db / 20.0);
        std::vector<double> sum(x.size());
        double peak = 1.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            sum[i] = x[i] + g * on[i];
            peak = std::max(peak, std::abs(sum[i]));
        }
        const double scale = std::min(1.0, 32000.0 / peak);
        std::vector<std::int16_t> v(sum.size());
        for (std::size_t i = 0; i < sum.size(); ++i)
            v[i] = static_cast<std::int16_t>(std::lround(sum[i] * scale));
        PcmBytes out(host.size());
        std::memcpy(out.data(), v.data(), out.size());  // little-endian, as the PCM is
        return out;
    };
    const test::TempDir dir;
    struct Case {
        const char* name;
        const std::vector<double>* on;
        double db;
    };
    const std::vector<double> voice = samples(test::speechPcm(44100, 2, 26.0, 99));
    for (const Case c : {Case{"music -12 dB", &other, 12.0}, Case{"voice-over -6 dB", &voice, 6.0},
                         Case{"pink noise 20 dB", &pink, 20.0}}) {
        SCOPED_TRACE(c.name);
        DecodedAudio heard =
            audio(test::throughMp3(dir, "mixed.mp3", overlay(marked_->pcm, *c.on, c.db), 44100, 2), 44100, 2);
        const BlindDetection found = blindDetectPcm(heard, BlindKey{}, noSpeed());
        ASSERT_TRUE(found.payload) << "pilot " << found.pilotZ;
        EXPECT_EQ(*found.payload, bytesOf("(c) Sonavell"));
        DecodedAudio unmarked =
            audio(test::throughMp3(dir, "plain.mp3", overlay(*cover_, *c.on, c.db), 44100, 2), 44100, 2);
        EXPECT_FALSE(blindDetectPcm(unmarked, BlindKey{}, noSpeed()).payload);
    }
}

// The speed search runs on two threads: its own suite, so the thread sanitizer runs it.
class BlindSpeed : public BlindAttacks {};

TEST_F(BlindSpeed, SpeedSearchUndoesSpeedChangesAcrossItsRange) {
    // Played s times as fast: the samples of 44100 / s Hz played at 44100 Hz. 1.2 moves the band's top
    // above 5.9 kHz, which the detector's copy must still hold.
    for (const double speed : {1.01, 1.2, 0.85}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        const int rate = static_cast<int>(std::lround(44100 / speed));
        DecodedAudio fast = audio(test::resampledPcm(marked_->pcm, 2, 44100, rate), 44100, 2);
        EXPECT_FALSE(blindDetectPcm(fast, BlindKey{}, noSpeed()).payload);
        const BlindDetection found = blindDetectPcm(fast, BlindKey{});
        ASSERT_TRUE(found.payload);
        EXPECT_EQ(*found.payload, bytesOf("(c) Sonavell"));
        EXPECT_NEAR(found.speed, 44100.0 / rate, 0.0005);
    }
}

TEST_F(BlindSpeed, TempoChangesAndPitchShiftsAreUndoneAndAddNoPayload) {
    // A tempo change moves the frames and keeps the spectrum, a pitch shift the other way round: neither
    // reads as a speed change. The unedited copy is still read at scale 1.
    struct Case {
        const char* name;
        PcmBytes (*edit)(const PcmBytes&);
        double tempo, cents;
    };
    const Case cases[] = {
        {"unedited", [](const PcmBytes& p) { return p; }, 1.0, 0.0},
        {"tempo 1.03", [](const PcmBytes& p) { return test::tempoChangedPcm(p, 2, 1.03); }, 1.03, 0.0},
        {"pitch +50 cents", [](const PcmBytes& p) { return test::pitchShiftedPcm(p, 2, 44100, 50.0); }, 1.0,
         50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlindDetection found = blindDetectPcm(audio(c.edit(marked_->pcm), 44100, 2), BlindKey{});
        ASSERT_TRUE(found.payload) << "pilot " << found.pilotZ;
        EXPECT_EQ(*found.payload, bytesOf("(c) Sonavell"));
        EXPECT_EQ(found.speed, 1.0);
        EXPECT_NEAR(found.tempo, c.tempo, 0.002);
        // The refined scale moves with the last bits of the arithmetic: a +50 cent copy reads at 43 to 49.
        EXPECT_NEAR(found.pitchCents, c.cents, 8.0);
        const BlindDetection unmarked = blindDetectPcm(audio(c.edit(*cover_), 44100, 2), BlindKey{});
        EXPECT_FALSE(unmarked.payload);
        EXPECT_LE(unmarked.candidates, 20);
    }
}

TEST_F(BlindAttacks, AnotherKeyAndUnmarkedAudioFindNothing) {
    const BlindDetection other = blindDetectPcm(*marked_, BlindKey{0xABCDEF, 0x42});
    EXPECT_FALSE(other.payload);
    EXPECT_LT(other.pilotZ, 6.0);
    const BlindDetection unmarked = blindDetectPcm(audio(*cover_, 44100, 2), BlindKey{});
    EXPECT_FALSE(unmarked.payload);
    EXPECT_LE(unmarked.candidates, 20);
}

}  // namespace
}  // namespace sonavell
