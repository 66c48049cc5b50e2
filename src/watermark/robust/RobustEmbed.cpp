#include "watermark/robust/RobustEmbed.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace sonavell {

namespace {

int16_t sampleAt(std::span<const int8_t> pcm, std::size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(pcm[2 * i])) |
                                static_cast<uint16_t>(static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
}

void setSample(std::span<int8_t> pcm, std::size_t i, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    pcm[2 * i] = static_cast<int8_t>(u & 0xff);
    pcm[2 * i + 1] = static_cast<int8_t>(u >> 8);
}

}  // namespace

Result<RobustEmbedReport> robustEmbed(std::span<int8_t> pcm, int rate, int channels,
                                      const RobustPayload& payload, RobustStrength strength) {
    if (channels < 1 || channels > 2 || rate <= 0) return fail("the cover must be mono or stereo PCM");
    const RobustGeometry g = robustGeometry(strength, rate);
    const std::size_t frames = pcm.size() / (2 * static_cast<std::size_t>(channels));
    RobustEmbedReport report;
    report.payloadBytes = payload.bytes.size();
    report.slotCount = frames / static_cast<std::size_t>(g.slot);
    report.capacity = robustCapacityForSlots(report.slotCount);
    if (payload.bytes.size() > report.capacity) {
        return fail("the watermark has " + std::to_string(payload.bytes.size()) +
                    " bytes but the robust capacity of this cover at strength " +
                    std::string(strengthName(strength)) + " is " + std::to_string(report.capacity) +
                    " bytes");
    }
    auto frame = buildRobustFrame(payload);
    if (!frame) return frame.failure();
    report.frameSlots = frame->size();
    report.repetitions = static_cast<double>(report.slotCount) / static_cast<double>(report.frameSlots);

    // Echo sign per sample: +1 for bit 0, -1 for bit 1, 0 after the last whole slot; a raised-cosine
    // ramp of `fade` samples centred on each slot edge so no click marks it.
    const auto slot = static_cast<std::size_t>(g.slot);
    const auto half = static_cast<std::size_t>(g.fade / 2);
    const auto signOfSlot = [&](std::size_t k) -> double {
        if (k >= report.slotCount) return 0.0;
        return (*frame)[k % frame->size()] ? -1.0 : 1.0;
    };
    std::vector<double> ramp(static_cast<std::size_t>(g.fade));
    for (std::size_t t = 0; t < ramp.size(); ++t)
        ramp[t] = 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(t) + 0.5) /
                                       static_cast<double>(g.fade));
    const auto mix = [&](std::size_t n) {
        const std::size_t k = n / slot;
        const std::size_t off = n % slot;
        if (off < half && k > 0) {
            const double a = signOfSlot(k - 1), b = signOfSlot(k);
            return a + (b - a) * ramp[half + off];
        }
        if (off + half >= slot) {
            const double a = signOfSlot(k), b = signOfSlot(k + 1);
            return a + (b - a) * ramp[off + half - slot];
        }
        return signOfSlot(k);
    };

    // Backwards, so x(n - d) is still the cover's sample when sample n is changed.
    const auto d = static_cast<std::size_t>(g.delay);
    const auto ch = static_cast<std::size_t>(channels);
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t n = frames; n-- > d;) {
        const double m = g.alpha * mix(n);
        for (std::size_t c = 0; c < ch; ++c) {
            const double x = sampleAt(pcm, n * ch + c);
            double y = std::round(x + m * sampleAt(pcm, (n - d) * ch + c));
            if (y > 32767.0 || y < -32768.0) {
                y = y > 0 ? 32767.0 : -32768.0;
                ++report.clipped;
            }
            setSample(pcm, n * ch + c, static_cast<int16_t>(y));
            signal += x * x;
            noise += (y - x) * (y - x);
        }
    }
    for (std::size_t i = 0; i < std::min(d, frames) * ch; ++i) {
        const double x = sampleAt(pcm, i);
        signal += x * x;
    }
    report.snrDb = noise > 0.0 ? 10.0 * std::log10(signal / noise) : std::numeric_limits<double>::infinity();
    return report;
}

}  // namespace sonavell
