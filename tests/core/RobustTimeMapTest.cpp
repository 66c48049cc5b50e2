// Robust mode after edits of the time axis: the detector maps the copy back onto the original first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/robust/RobustDetect.h"
#include "watermark/robust/RobustEmbed.h"
#include "watermark/robust/RobustFineMap.h"
#include "watermark/robust/RobustSamples.h"
#include "watermark/robust/RobustTimeMap.h"

namespace sonavell {
namespace {

using test::TempDir;

using test::throughMp3;

// Sample frames [from, to) of interleaved 16-bit PCM.
PcmBytes frames(const PcmBytes& pcm, int channels, std::size_t from, std::size_t to) {
    const auto fb = 2 * static_cast<std::size_t>(channels);
    return PcmBytes(pcm.begin() + static_cast<long>(from * fb), pcm.begin() + static_cast<long>(to * fb));
}

PcmBytes joined(PcmBytes a, const PcmBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A second-order IIR high-pass (RBJ, Q 0.707), as `sox highpass` applies it: forward only, so it bends
// the phase.
PcmBytes highPassed(const PcmBytes& pcm, int channels, int rate, double cutoff) {
    const double w = 2.0 * std::numbers::pi * cutoff / rate, alpha = std::sin(w) / (2.0 * 0.7071);
    const double c = std::cos(w), a0 = 1.0 + alpha;
    const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0, a1 = -2.0 * c / a0,
                 a2 = (1.0 - alpha) / a0;
    PcmBytes out = pcm;
    const auto ch = static_cast<std::size_t>(channels);
    for (std::size_t k = 0; k < ch; ++k) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (std::size_t n = 0; n < pcm.size() / (2 * ch); ++n) {
            const double x = test::sampleAt(pcm, channels, n, static_cast<int>(k));
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            const auto v =
                static_cast<uint16_t>(static_cast<int16_t>(std::clamp(std::lround(y), -32768L, 32767L)));
            out[2 * (n * ch + k)] = static_cast<int8_t>(v & 0xff);
            out[2 * (n * ch + k) + 1] = static_cast<int8_t>(v >> 8);
        }
    }
    return out;
}

std::vector<float> midOf(const PcmBytes& pcm, int channels) {
    BigVector<float> mid;
    appendMid(pcm, channels, mid);
    return {mid.begin(), mid.end()};
}

// A known edit list: the first 9 s, then from 15 s to the end, all sped up by 2 %.
TEST(RobustTimeMap, RecoversCutsAndSpeedWithinAFewSamples) {
    const int rate = 22050;
    const PcmBytes original = test::musicPcm(rate, 1, 30.0, 41);
    const auto cutFrom = static_cast<std::size_t>(9 * rate), cutTo = static_cast<std::size_t>(15 * rate);
    const PcmBytes edited = joined(frames(original, 1, 0, cutFrom), frames(original, 1, cutTo, 30 * rate));
    const int playedAs = 22491;  // 1.02 times the rate
    const PcmBytes suspect = test::resampledPcm(edited, 1, playedAs, rate);
    const double speed = static_cast<double>(playedAs) / rate;

    const auto s = midOf(suspect, 1), o = midOf(original, 1);
    const RobustTimeMap map = robustTimeMap(s, o, rate);
    ASSERT_EQ(map.stretches.size(), 2u);
    EXPECT_EQ(map.cuts(), 1u);
    EXPECT_NEAR(map.meanSpeed(), speed, 1e-4);
    EXPECT_GT(map.mappedSamples(), 0.9 * static_cast<double>(s.size()));
    const auto truth = [&](double t) {
        const double e = t * speed;  // position in the edit before the speed-up
        return e < static_cast<double>(cutFrom) ? e : e + static_cast<double>(cutTo - cutFrom);
    };
    for (const RobustMappedStretch& st : map.stretches) {
        for (double t = st.suspectFrom + rate; t < st.suspectTo - rate; t += rate) {
            SCOPED_TRACE(t);
            EXPECT_NEAR(st.originalOf(t), truth(t), 3.0);
        }
    }

    // Speech-like bursts whose loudness recurs every 1.6 s all through: after a cut the envelope matches
    // dozens of places equally, and the full-rate signal must pick the one the copy goes on from.
    const PcmBytes speech = test::speechPcm(rate, 1, 40.0, 45);
    const auto spoken = midOf(speech, 1);
    const auto cutSpeech = midOf(joined(frames(speech, 1, 0, static_cast<std::size_t>(15 * rate)),
                                        frames(speech, 1, static_cast<std::size_t>(25 * rate), 40 * rate)),
                                 1);
    const RobustTimeMap spokenMap = robustTimeMap(cutSpeech, spoken, rate);
    EXPECT_EQ(spokenMap.cuts(), 1u);
    EXPECT_GT(spokenMap.mappedSamples(), 0.9 * static_cast<double>(cutSpeech.size()));
    for (const RobustMappedStretch& st : spokenMap.stretches) {
        const double t = (st.suspectFrom + st.suspectTo) / 2;
        EXPECT_NEAR(st.originalOf(t), t < 15.0 * rate ? t : t + 10.0 * rate, 3.0) << t;
    }

    // Other music maps nowhere.
    const auto other = midOf(test::speechPcm(rate, 1, 20.0, 42), 1);
    const RobustTimeMap none = robustTimeMap(other, o, rate);
    EXPECT_TRUE(none.stretches.empty());
    EXPECT_LT(none.envelopeSamples, 0.5 * static_cast<double>(other.size()));
}

// Speech whose pauses are digital silence, sped up: against silence a normalised correlation is rounding
// over nearly nothing, and no such "match" may pull a line off the copy's real speed.
TEST(RobustTimeMap, DigitalSilenceInTheOriginalMatchesNothing) {
    const int rate = 22050;
    PcmBytes speech = test::speechPcm(rate, 1, 40.0, 47);
    // Pauses of 0.6 s between sentences, every 2 s, longer than the pieces the map places.
    for (std::size_t n = 0; n < speech.size() / 2; ++n)
        if (n % (2 * rate) < static_cast<std::size_t>(0.6 * rate)) speech[2 * n] = speech[2 * n + 1] = 0;
    for (const int playedAs : {22491, 21609}) {  // 2 % faster and slower
        SCOPED_TRACE(playedAs);
        const double speed = static_cast<double>(playedAs) / rate;
        // A codec leaves a little noise in the copy's pauses.
        std::vector<float> s = midOf(test::resampledPcm(speech, 1, playedAs, rate), 1);
        std::uint32_t seed = 7;
        for (float& v : s)
            v += 2e-5f *
                 (static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f);
        const auto o = midOf(speech, 1);
        const RobustTimeMap map = robustTimeMap(s, o, rate);
        EXPECT_EQ(map.cuts(), 0u);
        EXPECT_GT(map.mappedSamples(), 0.9 * static_cast<double>(s.size()));
        for (const RobustMappedStretch& st : map.stretches) {
            EXPECT_NEAR(st.speed, speed, 1e-4);
            const double t = (st.suspectFrom + st.suspectTo) / 2;
            EXPECT_NEAR(st.originalOf(t), t * speed, 3.0) << t;
        }
    }
}

struct Edit {
    const char* name;
    std::function<PcmBytes(const PcmBytes&)> apply;
    double speed;
    std::size_t cuts = 0;
};

// A marked clip through MP3, then each edit: the payload comes back exactly. The unmarked clip after the
// same edit is no watermark, and this original's audio, not another recording.
TEST(RobustTimeEdits, SpeedCutExcerptAndHighPassKeepThePayload) {
    TempDir dir;
    const int rate = 22050, ch = 2;
    const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, ch, 24.0, 43), rate, ch);
    PcmBytes marked = cover;
    const TypedPayload payload{PayloadType::Text, {'T', 'e', 'm', 'p', 'o'}};
    auto report = robustEmbed(marked, rate, ch, payload, RobustStrength::Normal);
    ASSERT_TRUE(report) << report.error();
    const double excerpt = report->shortestExcerpt;
    EXPECT_LT(excerpt, 10.0);
    const PcmBytes decoded = throughMp3(dir, "marked.mp3", marked, rate, ch);
    const auto sec = [&](double s) { return static_cast<std::size_t>(s * rate); };
    const Edit edits[] = {
        {"sped up by 2 %", [&](const PcmBytes& p) { return test::resampledPcm(p, ch, 22491, rate); }, 1.02},
        {"4 s cut from the middle",
         [&](const PcmBytes& p) {
             return joined(frames(p, ch, 0, sec(10)), frames(p, ch, sec(14), p.size() / 4));
         },
         1.0},
        {"the shortest excerpt embed reports, from the middle",
         [&](const PcmBytes& p) { return frames(p, ch, sec(6.3), sec(6.3 + excerpt)); }, 1.0},
        {"IIR high-pass at 300 Hz", [&](const PcmBytes& p) { return highPassed(p, ch, rate, 300.0); }, 1.0},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        auto found = robustDetect({e.apply(decoded), rate, ch}, {cover, rate, ch});
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->payload, payload);
        EXPECT_NEAR(found->diagnostics.speed, e.speed, 1e-3);

        auto plain = robustSearch(RobustAudio{e.apply(cover), rate, ch}, RobustAudio{cover, rate, ch});
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_FALSE(plain->found);
        EXPECT_NE(plain->diagnostics.finding(), RobustFinding::WrongOriginal) << plain->diagnostics.line();
        EXPECT_NE(plain->diagnostics.line().find("this original's audio, no readable mark"),
                  std::string::npos);
    }
}

// Content that repeats exactly (a sentence said three times) matches each repeat equally: the copy must be
// read along the line that explains all of it, not placed on the wrong repeat. Its syllables' loudness
// recurs every 1.6 s all through, so after a cut only the full-rate signal tells where the copy goes on.
TEST(RobustTimeEdits, ExactRepeatsMapToTheRightRepeat) {
    TempDir dir;
    const int rate = 22050, ch = 1;
    const PcmBytes once = test::speechPcm(rate, ch, 12.0, 44);
    const PcmBytes cover = throughMp3(dir, "cover.mp3", joined(joined(once, once), once), rate, ch);
    PcmBytes marked = cover;
    const TypedPayload payload{PayloadType::Text, {'R', 'e', 'p', 'e', 'a', 't'}};
    auto report = robustEmbed(marked, rate, ch, payload, RobustStrength::Normal);
    ASSERT_TRUE(report) << report.error();
    const PcmBytes decoded = throughMp3(dir, "marked.mp3", marked, rate, ch);
    const Edit edits[] = {
        {"unedited", [](const PcmBytes& p) { return p; }, 1.0},
        {"sped up by 2 %", [&](const PcmBytes& p) { return test::resampledPcm(p, ch, 22491, rate); }, 1.02},
        {"5 s cut from the middle",
         [&](const PcmBytes& p) {
             const auto sec = [&](double s) { return static_cast<std::size_t>(s * rate); };
             return joined(frames(p, ch, 0, sec(15)), frames(p, ch, sec(20), p.size() / 2));
         },
         1.0, 1},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        auto found = robustDetect({e.apply(decoded), rate, ch}, {cover, rate, ch});
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->payload, payload);
        EXPECT_EQ(found->diagnostics.cuts, e.cuts) << found->diagnostics.line();
        EXPECT_NEAR(found->diagnostics.speed, e.speed, 1e-3);
        EXPECT_GT(found->diagnostics.mappedSeconds, 0.8 * found->diagnostics.suspectSeconds)
            << found->diagnostics.line();

        auto plain = robustSearch(RobustAudio{e.apply(cover), rate, ch}, RobustAudio{cover, rate, ch});
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_FALSE(plain->found);
    }
}

// A bar pasted 32 times, sample for sample, with a small change in one bar: every stretch of the copy
// maps equally well onto each repeat, and only the mark tells which is its own. The copy is read at the
// right repeat, unmodified (straight, with no short runs), sped up by 2 %, and from an excerpt sped up so;
// the unmarked loop against itself gives nothing, as this original's audio.
TEST(RobustTimeEdits, SampleExactLoopsAreReadAtTheRightRepeat) {
    TempDir dir;
    const int rate = 22050, ch = 2;
    const auto bar = static_cast<std::size_t>(0.5 * rate);
    const PcmBytes once = test::musicPcm(rate, ch, 0.5, 47);
    PcmBytes loop;
    for (int k = 0; k < 32; ++k) loop = joined(loop, once);
    // A quarter of the sixth bar played by another instrument.
    const PcmBytes other = test::musicPcm(rate, ch, 0.125, 48);
    std::copy(other.begin(), other.end(), loop.begin() + static_cast<long>(5 * bar * 2 * ch));
    const PcmBytes cover = throughMp3(dir, "cover.mp3", loop, rate, ch);
    PcmBytes marked = cover;
    const TypedPayload payload{PayloadType::Text, {'L', 'o', 'o', 'p', 's'}};
    ASSERT_TRUE(robustEmbed(marked, rate, ch, payload, RobustStrength::Normal));
    const PcmBytes decoded = throughMp3(dir, "marked.mp3", marked, rate, ch);
    const long from = static_cast<long>(3 * bar + bar / 3);
    struct {
        Edit edit;
        long lag;      // the suspect's shift against the original at its own repeat
        bool repeats;  // read at one of several places, not on the straight line
    } const edits[] = {
        {{"unedited", [](const PcmBytes& p) { return p; }, 1.0}, 0, false},
        {{"sped up by 2 %", [&](const PcmBytes& p) { return test::resampledPcm(p, ch, 22491, rate); }, 1.02},
         0,
         false},
        {{"its middle 10 s, sped up by 2 %",
          [&](const PcmBytes& p) {
              return test::resampledPcm(frames(p, ch, static_cast<std::size_t>(from), 20 * bar + from), ch,
                                        22491, rate);
          },
          1.02},
         -from,
         true},
    };
    for (const auto& [e, lag, repeats] : edits) {
        SCOPED_TRACE(e.name);
        auto found = robustSearch(RobustAudio{e.apply(decoded), rate, ch}, RobustAudio{cover, rate, ch});
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(found->found) << found->diagnostics.line();
        const RobustDiagnostics& d = found->diagnostics;
        EXPECT_EQ(found->found->payload, payload);
        EXPECT_FALSE(d.runs) << d.line();
        EXPECT_NEAR(d.speed, e.speed, 1e-3);
        EXPECT_NEAR(static_cast<double>(d.lag), static_cast<double>(lag), 4.0) << d.line();
        EXPECT_GT(d.mappedSeconds, 0.8 * d.suspectSeconds) << d.line();
        EXPECT_EQ(d.places > 1, repeats) << d.line();
        EXPECT_GE(d.readAt, 1U);
        if (repeats) {
            EXPECT_NE(d.line().find("places repeat this passage; read at the"), std::string::npos);
        }
    }
    auto plain = robustSearch(RobustAudio{cover, rate, ch}, RobustAudio{cover, rate, ch});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->found);
    EXPECT_EQ(plain->diagnostics.finding(), RobustFinding::Unmarked) << plain->diagnostics.line();
}

// A time stretch that keeps the pitch, as `sox tempo` makes one: runs of 80 ms copied at speed 1, each
// taken `tempo` times further on in the input (give or take a few ms, as its search for the best overlap
// moves them), overlap-added with 10 ms linear cross-fades.
PcmBytes tempoChanged(const PcmBytes& pcm, int channels, int rate, double tempo) {
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t n = pcm.size() / (2 * ch), run = static_cast<std::size_t>(0.08 * rate),
                      fade = static_cast<std::size_t>(0.01 * rate), hop = run - fade;
    const auto outLen = static_cast<std::size_t>(static_cast<double>(n) / tempo);
    std::vector<double> out(outLen * ch, 0.0);
    for (std::size_t k = 0; k * hop + run <= outLen; ++k) {
        const long jitter = static_cast<long>((k * 37) % 9) - 4;  // up to +-4 ms
        const long from = std::lround(static_cast<double>(k * hop) * tempo) + jitter * rate / 1000;
        for (std::size_t j = 0; j < run; ++j) {
            const long i = from + static_cast<long>(j);
            if (i < 0 || static_cast<std::size_t>(i) >= n) continue;
            const double w = j < fade          ? (k == 0 ? 1.0 : static_cast<double>(j) / fade)
                             : j >= run - fade ? static_cast<double>(run - j) / fade
                                               : 1.0;
            for (std::size_t c = 0; c < ch; ++c)
                out[(k * hop + j) * ch + c] +=
                    w * test::sampleAt(pcm, channels, static_cast<std::size_t>(i), static_cast<int>(c));
        }
    }
    PcmBytes bytes(out.size() * 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto v =
            static_cast<uint16_t>(static_cast<int16_t>(std::clamp(std::lround(out[i]), -32768L, 32767L)));
        bytes[2 * i] = static_cast<int8_t>(v & 0xff);
        bytes[2 * i + 1] = static_cast<int8_t>(v >> 8);
    }
    return bytes;
}

// After a tempo change or a pitch shift the loudness still follows the original but no straight stretch of
// the signal does: the copy is placed in short runs (at the pitch's scale) and read exactly. The unmarked
// clip after the same edit gives nothing.
TEST(RobustTimeEdits, TempoChangeAndPitchShiftKeepThePayload) {
    TempDir dir;
    const int rate = 22050, ch = 2;
    const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, ch, 24.0, 46), rate, ch);
    PcmBytes marked = cover;
    const TypedPayload payload{PayloadType::Text, {'W', 'S', 'O', 'L', 'A'}};
    ASSERT_TRUE(robustEmbed(marked, rate, ch, payload, RobustStrength::Normal));
    const PcmBytes decoded = throughMp3(dir, "marked.mp3", marked, rate, ch);
    // Up 50 cents as `sox pitch 50` makes it: stretched by the factor, then played that much faster.
    const int pitched = 22696;  // 2^(50/1200) times the rate
    struct {
        Edit edit;
        double cents;  // the pitch shift the detector should report
    } const edits[] = {
        {{"tempo +3 %", [&](const PcmBytes& p) { return tempoChanged(p, ch, rate, 1.03); }, 1.03}, 0.0},
        {{"tempo -3 %", [&](const PcmBytes& p) { return tempoChanged(p, ch, rate, 0.97); }, 0.97}, 0.0},
        {{"pitch +50 cents",
          [&](const PcmBytes& p) {
              return test::resampledPcm(tempoChanged(p, ch, rate, static_cast<double>(rate) / pitched), ch,
                                        pitched, rate);
          },
          1.0},
         50.0},
    };
    for (const auto& [e, cents] : edits) {
        SCOPED_TRACE(e.name);
        auto found = robustSearch(RobustAudio{e.apply(decoded), rate, ch}, RobustAudio{cover, rate, ch});
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(found->found) << found->diagnostics.line();
        EXPECT_EQ(found->found->payload, payload);
        EXPECT_TRUE(found->diagnostics.runs);
        EXPECT_NEAR(found->diagnostics.speed, e.speed, 0.005) << found->diagnostics.line();
        EXPECT_GT(found->diagnostics.mappedSeconds, 0.5 * found->diagnostics.suspectSeconds);
        EXPECT_NEAR(1200.0 * std::log2(found->diagnostics.scale), cents, 1.0);

        auto plain = robustSearch(RobustAudio{e.apply(cover), rate, ch}, RobustAudio{cover, rate, ch});
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_FALSE(plain->found);
        EXPECT_NE(plain->diagnostics.finding(), RobustFinding::WrongOriginal) << plain->diagnostics.line();
    }
}

// The short runs are the same however a line's pieces are shared out: in one batch (plain order), in the
// usual batches, in batches of 7 that mostly start inside a run (the piece before then placed again), and
// worked out ahead on a thread of their own.
TEST(RobustTimeEdits, ShortRunsDoNotDependOnHowThePiecesAreShared) {
    TempDir dir;
    const int rate = 22050, ch = 2;
    const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, ch, 24.0, 46), rate, ch);
    const std::vector<float> o = midOf(cover, ch), s = midOf(tempoChanged(cover, ch, rate, 1.03), ch);
    const RobustSpanSamples original(o), suspect(s);
    const RobustTimeMap map = robustTimeMap(suspect, original, rate);
    ASSERT_FALSE(map.envelopeLines.empty());
    const RobustFineMap plain = robustFineMap(suspect, original, rate, map.envelopeLines, 1.0, {}, s.size());
    ASSERT_GT(plain.mappedSamples(), 0.5 * static_cast<double>(s.size()));
    const auto same = [&](const RobustFineMap& m) {
        ASSERT_EQ(m.runs.size(), plain.runs.size());
        for (std::size_t i = 0; i < m.runs.size(); ++i) {
            EXPECT_EQ(m.runs[i].suspectFrom, plain.runs[i].suspectFrom) << i;
            EXPECT_EQ(m.runs[i].suspectTo, plain.runs[i].suspectTo) << i;
            EXPECT_EQ(m.runs[i].offset, plain.runs[i].offset) << i;
        }
        EXPECT_EQ(m.gain, plain.gain);
        EXPECT_EQ(m.measuredScale, plain.measuredScale);
    };
    for (const std::size_t batch : {std::size_t{0}, std::size_t{7}}) {
        SCOPED_TRACE(batch);
        same(robustFineMap(suspect, original, rate, map.envelopeLines, 1.0, {}, batch));
    }
    RobustFineMapAhead ahead(suspect, original, rate, map.envelopeLines, 1.0, {});
    ASSERT_TRUE(ahead.serves(map.envelopeLines, 1.0));
    EXPECT_FALSE(ahead.serves(map.envelopeLines, 1.01));
    same(ahead.take());
    // Dropped unused, one stops and is joined.
    const RobustFineMapAhead dropped(suspect, original, rate, map.envelopeLines, 1.0, {});
}

// The channel fit's stretches of about 4 s are worked out a few at once and added in order: every one is
// added, whether the copy holds one stretch, an odd number of them or an even one, so every slot inside the
// filters' edges has a soft value. A tempo change's short runs, moved onto the original's axis in batches,
// give soft values wherever they map.
TEST(RobustTimeEdits, EveryStretchAndEveryRunGivesSoftValues) {
    TempDir dir;
    const int rate = 22050, ch = 1;
    const TypedPayload payload{PayloadType::Text, {'A', 'l', 'l'}};
    for (const double seconds : {13.0, 21.0, 26.0}) {
        SCOPED_TRACE(seconds);
        const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, ch, seconds, 47), rate, ch);
        PcmBytes marked = cover;
        ASSERT_TRUE(robustEmbed(marked, rate, ch, payload, RobustStrength::Normal));
        const PcmBytes decoded = throughMp3(dir, "marked.mp3", marked, rate, ch);
        for (const bool tempo : {false, true}) {
            SCOPED_TRACE(tempo ? "tempo +3 %" : "straight");
            if (tempo && seconds < 20.0) continue;
            const PcmBytes copy = tempo ? tempoChanged(decoded, ch, rate, 1.03) : decoded;
            auto got = robustSearch(RobustAudio{copy, rate, ch}, RobustAudio{cover, rate, ch});
            ASSERT_TRUE(got) << got.error();
            ASSERT_TRUE(got->found) << got->diagnostics.line();
            EXPECT_EQ(got->found->payload, payload);
            EXPECT_EQ(got->diagnostics.runs, tempo);
            const auto& soft = got->wideSoft;
            const auto valued = std::count_if(soft.begin(), soft.end(), [](float v) { return v != 0.0f; });
            // Slots lost to the edges: about 30 ms at each end of a span.
            const double share =
                tempo ? 0.5 * got->diagnostics.mappedSeconds / got->diagnostics.suspectSeconds : 0.95;
            EXPECT_GE(static_cast<double>(valued), share * static_cast<double>(soft.size()) - 4.0)
                << valued << " of " << soft.size() << "; " << got->diagnostics.line();
        }
    }
}

// The short-run stage runs after the ordinary detection's last report (below 0.95): a cancel then stops
// it rather than letting it search on.
TEST(RobustTimeEdits, ACancelStopsTheShortRunStage) {
    TempDir dir;
    const int rate = 22050, ch = 2;
    const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, ch, 24.0, 46), rate, ch);
    PcmBytes marked = cover;
    ASSERT_TRUE(robustEmbed(marked, rate, ch, {PayloadType::Text, {'W', 'S'}}, RobustStrength::Normal));
    const PcmBytes tempo = tempoChanged(throughMp3(dir, "marked.mp3", marked, rate, ch), ch, rate, 1.03);
    std::atomic<bool> cancel{false};
    double last = 0.0;
    TaskControl control;
    control.cancel = &cancel;
    control.progress = [&](double f) {
        last = f;
        if (f >= 0.95) cancel = true;
    };
    auto got = robustSearch(robustMid(RobustAudio{tempo, rate, ch}), robustMid(RobustAudio{cover, rate, ch}),
                            control);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.kind(), ErrorKind::Cancelled);
    EXPECT_GE(last, 0.95);
}

// A signal kept in a temporary file reads back as written, wherever a read falls: across the pieces it
// was written in, into what is not yet written out, and past its end (zeros).
TEST(RobustSampleStore, ReadsBackWhatWasAppendedInAnyPieces) {
    std::vector<float> x(200000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i * i % 100003)));
    auto store = RobustSampleStore::make(true);
    ASSERT_TRUE(store) << store.error();
    const auto check = [&](std::size_t from, std::size_t count) {
        std::vector<float> got(count, 7.0f);
        store->read(from, got);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(got[i], from + i < store->size() ? x[from + i] : 0.0f) << from << "+" << i;
    };
    for (std::size_t at = 0; at < x.size(); at += 777)
        store->append(std::span<const float>(x).subspan(at, std::min<std::size_t>(777, x.size() - at)));
    check(65000, 2000);   // written out and still pending
    check(199000, 2000);  // pending and past the end
    ASSERT_TRUE(store->finish());
    for (const auto& [from, count] : {std::pair<std::size_t, std::size_t>{0, 70000},
                                      {65535, 3},
                                      {131000, 69000},
                                      {199999, 10},
                                      {250000, 5}})
        check(from, count);
    EXPECT_TRUE(store->status());
}

// The detection over signals in temporary files (as the command line runs it) gives the same soft values,
// to the bit, as over signals in memory: here the suspect is moved onto the original's axis piece by piece
// through a resampler, across a cut.
TEST(RobustTimeEdits, SignalsInTemporaryFilesGiveTheSameSoftValues) {
    TempDir dir;
    const int rate = 22050, ch = 1;
    const PcmBytes cover = throughMp3(dir, "cover.mp3", test::musicPcm(rate, ch, 30.0, 45), rate, ch);
    PcmBytes marked = cover;
    const TypedPayload payload{PayloadType::Text, {'F', 'l', 'a', 't'}};
    ASSERT_TRUE(robustEmbed(marked, rate, ch, payload, RobustStrength::Normal));
    const PcmBytes decoded = throughMp3(dir, "marked.mp3", marked, rate, ch);
    const auto sec = [&](double s) { return static_cast<std::size_t>(s * rate); };
    const PcmBytes edited = test::resampledPcm(
        joined(frames(decoded, ch, 0, sec(11)), frames(decoded, ch, sec(15), sec(30))), ch, 22491, rate);
    const std::vector<float> w = midOf(edited, ch), o = midOf(cover, ch);
    auto inMemory = robustSearch(RobustSpanSamples(w), RobustSpanSamples(o), rate, false);
    ASSERT_TRUE(inMemory) << inMemory.error();
    auto ws = RobustSampleStore::make(true), os = RobustSampleStore::make(true);
    ASSERT_TRUE(ws && os);
    for (std::size_t at = 0; at < w.size(); at += 4099)
        ws->append(std::span<const float>(w).subspan(at, std::min<std::size_t>(4099, w.size() - at)));
    os->append(o);
    ASSERT_TRUE(ws->finish() && os->finish());
    auto onDisk = robustSearch(*ws, *os, rate, true);
    ASSERT_TRUE(onDisk) << onDisk.error();
    ASSERT_TRUE(inMemory->found) << inMemory->diagnostics.line();
    ASSERT_TRUE(onDisk->found) << onDisk->diagnostics.line();
    EXPECT_EQ(onDisk->found->payload, payload);
    EXPECT_EQ(inMemory->diagnostics.cuts, 1U);
    EXPECT_EQ(onDisk->diagnostics.line(), inMemory->diagnostics.line());
    EXPECT_EQ(onDisk->wideSoft, inMemory->wideSoft);
    EXPECT_EQ(onDisk->denseSoft, inMemory->denseSoft);
}

}  // namespace
}  // namespace sonavell
