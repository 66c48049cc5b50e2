/*
 * Adds to each sample a scaled copy of the same channel's sample a fixed delay earlier, with the
 * copy's sign carrying the frame's bits. A marker is planned first, then fed the cover in order
 * through mark, which carries its position, unmarked history and running energies from piece to
 * piece. The cover's length settles how many slots get a sign and whether the payload fits. The
 * one-shot function at the end runs the same steps over a whole buffer.
 */
#include "watermark/robust/RobustEmbed.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "watermark/shared/Samples.h"

namespace sonavell {

namespace {

// The index counts single samples, not frames, so callers multiply by the channel count first. The
// bytes go through uint8_t so that a negative low byte is not sign-extended.
int16_t sampleAt(std::span<const int8_t> pcm, std::size_t i) {
    return sample16(static_cast<uint8_t>(pcm[2 * i]), static_cast<uint8_t>(pcm[2 * i + 1]));
}

void setSample(std::span<int8_t> pcm, std::size_t i, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    pcm[2 * i] = static_cast<int8_t>(u & 0xff);
    pcm[2 * i + 1] = static_cast<int8_t>(u >> 8);
}

}  // namespace

Result<RobustMarker> RobustMarker::plan(int rate, int channels, const TypedPayload& payload,
                                        RobustStrength strength) {
    // Later divisions by the channel count and the rate's geometry rely on this check.
    if (channels < 1 || channels > 2 || rate <= 0) return fail("the cover must be mono or stereo PCM");
    RobustMarker m;
    m.geo_ = robustGeometry(strength, rate);
    m.strength_ = strength;
    m.channels_ = static_cast<std::size_t>(channels);
    m.report_.payloadBytes = payload.bytes.size();
    m.report_.snrDb = std::numeric_limits<double>::infinity();
    if (auto frame = buildRobustFrame(payload)) {
        m.frame_ = std::move(*frame);
    } else {
        // A framing error is kept rather than returned, so that setLength can report an exceeded
        // capacity first.
        m.frameError_ = frame.error();
    }
    m.report_.frameSlots = m.frame_.size();
    m.report_.shortestExcerpt = robustShortestExcerpt(payload.bytes.size(), rate, strength);
    m.ramp_.resize(static_cast<std::size_t>(m.geo_.fade));
    // The half-sample offset makes the ramp symmetric: entries t and fade - 1 - t sum to 1. A fade
    // of 4 gives about 0.04, 0.31, 0.69 and 0.96.
    for (std::size_t t = 0; t < m.ramp_.size(); ++t)
        m.ramp_[t] = 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(t) + 0.5) /
                                          static_cast<double>(m.geo_.fade));
    return m;
}

Status RobustMarker::setLength(std::size_t frames) {
    RobustEmbedReport& report = report_;
    // Whole division drops a partial slot at the end, which therefore carries no bit.
    report.slotCount = frames / static_cast<std::size_t>(geo_.slot);
    report.capacity = robustCapacityOfSlots(report.slotCount, strength_);
    if (report.payloadBytes > report.capacity) {
        return fail("the watermark has " + std::to_string(report.payloadBytes) +
                    " bytes but the robust capacity of this cover at strength " +
                    std::string(strengthName(strength_)) + " is " + std::to_string(report.capacity) +
                    " bytes");
    }
    if (!framed()) return fail(frameError_);
    report.repetitions = static_cast<double>(report.slotCount) / static_cast<double>(report.frameSlots);
    lengthKnown_ = true;
    wholeSlots_ = report.slotCount;
    return Status::success();
}

// Echo sign of a slot: +1 for bit 0, -1 for bit 1, 0 after the last whole slot.
double RobustMarker::signOfSlot(std::size_t k) const {
    // Zero rather than a sign lets the cross-fade in mix take the echo smoothly down to nothing
    // after the last whole slot.
    if (k >= wholeSlots_) return 0.0;
    return frame_[k % frame_.size()] ? -1.0 : 1.0;
}

// The sign at sample n, with a raised-cosine ramp of `fade` samples centred on each slot edge so no click
// marks it.
double RobustMarker::mix(std::size_t n) const {
    const auto slot = static_cast<std::size_t>(geo_.slot);
    const auto half = static_cast<std::size_t>(geo_.fade / 2);
    const std::size_t k = n / slot;
    const std::size_t off = n % slot;
    // With a slot of 100 and a fade of 20, offsets 90 to 99 read ramp entries 0 to 9 and the next
    // slot's offsets 0 to 9 read entries 10 to 19. The first slot has no predecessor and starts at
    // its full sign.
    if (off < half && k > 0) {
        const double a = signOfSlot(k - 1), b = signOfSlot(k);
        return a + (b - a) * ramp_[half + off];
    }
    if (off + half >= slot) {
        const double a = signOfSlot(k), b = signOfSlot(k + 1);
        return a + (b - a) * ramp_[off + half - slot];
    }
    return signOfSlot(k);
}

void RobustMarker::mark(std::span<int8_t> pcm, std::size_t ahead) {
    if (!framed()) return;
    const std::size_t from = done_, to = from + pcm.size() / (2 * channels_);
    if (to <= from) return;
    if (!lengthKnown_) wholeSlots_ = (to + ahead) / static_cast<std::size_t>(geo_.slot);
    // Frame indices below are the cover's; the piece holds [from, to).
    const auto at = [from, this](std::size_t frame, std::size_t c) { return (frame - from) * channels_ + c; };
    const auto d = static_cast<std::size_t>(geo_.delay);
    const std::size_t ch = channels_;
    // The cover's sample i: from the history below `from`, else still unmarked in place (the piece is
    // walked backwards, so x(n - d) is read before it changes).
    const auto cover = [&](std::size_t frame, std::size_t c) -> double {
        if (frame >= from) return sampleAt(pcm, at(frame, c));
        // Entry 0 is frame from - d. Callers keep the frame non-negative, so the zeros filling a
        // history that starts before the cover are not read.
        return history_[(frame + d - from) * ch + c];
    };
    // The next piece's history: the last d cover frames before `to`, kept before they are marked.
    std::vector<int16_t> next(d * ch, 0);
    // A piece shorter than the delay takes part of this from the old history: with d = 100, from =
    // 200 and to = 230, frames 130 to 199 come from there and 200 to 229 from the piece.
    for (std::size_t j = 0; j < d; ++j) {
        if (to + j < d) continue;  // before the start
        for (std::size_t c = 0; c < ch; ++c) next[j * ch + c] = static_cast<int16_t>(cover(to + j - d, c));
    }

    for (std::size_t n = to; n-- > from;) {
        // The first d frames have nothing earlier to echo; they stay unchanged and count only
        // towards the signal energy.
        if (n < d) {
            for (std::size_t c = 0; c < ch; ++c) {
                const double x = sampleAt(pcm, at(n, c));
                signal_ += x * x;
            }
            continue;
        }
        const double m = geo_.alpha * mix(n);
        for (std::size_t c = 0; c < ch; ++c) {
            const double x = sampleAt(pcm, at(n, c));
            double y = std::round(x + m * cover(n - d, c));
            // Clamping comes before the narrowing cast, which could not hold the value, and before
            // the noise sum, which thus measures the change really written.
            if (y > 32767.0 || y < -32768.0) {
                y = y > 0 ? 32767.0 : -32768.0;
                ++report_.clipped;
            }
            setSample(pcm, at(n, c), static_cast<int16_t>(y));
            signal_ += x * x;
            noise_ += (y - x) * (y - x);
        }
    }
    // Replaced only after the loop, because cover still reads the old history for the piece's
    // first d frames.
    history_ = std::move(next);
    done_ = to;
    report_.snrDb =
        noise_ > 0.0 ? 10.0 * std::log10(signal_ / noise_) : std::numeric_limits<double>::infinity();
}

Result<RobustEmbedReport> robustEmbed(std::span<int8_t> pcm, int rate, int channels,
                                      const TypedPayload& payload, RobustStrength strength) {
    auto marker = RobustMarker::plan(rate, channels, payload, strength);
    if (!marker) return marker.failure();
    // The length is set before any marking, so a refusal returns with the samples unchanged.
    // Dividing by channels relies on plan having accepted it.
    if (Status s = marker->setLength(pcm.size() / (2 * static_cast<std::size_t>(channels))); !s)
        return s.failure();
    marker->mark(pcm);
    return marker->report();
}

}  // namespace sonavell
