/*
 * Hides bits in PCM bytes: the byte one delay after each walk position is replaced by a scaled
 * copy of the byte at that position, sign-flipped for a 1. The embedding walks the signal twice,
 * first only reading to prove that each bit has a place, then writing, so a refusal leaves the
 * signal untouched. Both walks must step and skip zeros alike, because the second has no bounds
 * checks. The extraction replays echoByte and sliderDelays, so changing either changes which marks
 * it recognises.
 */
#include "watermark/EchoEmbedding.h"

#include <cmath>
#include <limits>
#include <string>

#include "Util/Converter.h"
#include "base/Numeric.h"

namespace sonavell {

namespace {

std::size_t saturatingAdd(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t saturatingMul(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
    return a * b;
}

}  // namespace

// At 44100 Hz, 500 microseconds give 0.5 * 44100 / 1000 = 22.05, so d is 22.
DelayBytes MakeDelay(int sliderMicros, double sampleRate) {
    const double t = getDelay(sliderMicros);
    const double nilaiDelay = t * sampleRate / 1000.0;
    return {nilaiDelay, truncToInt32(nilaiDelay)};
}

std::vector<int> sliderDelays(double sampleRate) {
    std::vector<int> out;
    for (int v = kDelayMinMicros; v <= kDelayMaxMicros; v += kDelayStepMicros) {
        const int d = MakeDelay(v, sampleRate).d;
        // Low rates make neighbouring values truncate alike: at 8000 Hz, 500 and 600 both give 4.
        // Delays never fall as v rises, so comparing with the last one is enough.
        if (d >= 1 && (out.empty() || out.back() != d)) out.push_back(d);
    }
    return out;
}

// With alpha 0.3, r = 10 gives 3 for bit 0 and -3 for bit 1; r = 2 truncates to 0, so bit 1 writes
// -2.
int8_t echoByte(int r, int bit, double alpha) {
    int v;
    if (bit == 1) {
        v = truncToInt32(-r * alpha);
        if (v == 0) v = -r;  // bit 1 must never read back as a zero
    } else {
        v = truncToInt32(alpha * r);
    }
    return Converter::IntToByte(v);
}

Result<EmbedReport> KykDiBuku(std::span<int8_t> signal, std::span<const int> bits, double alpha, int d) {
    return KykDiBuku(signal, bits, alpha, d, WriteObserver{});
}

Result<EmbedReport> KykDiBuku(std::span<int8_t> signal, std::span<const int> bits, double alpha, int d,
                              const WriteObserver& observer) {
    if (d < 1) return fail("the echo delay is " + std::to_string(d) + " bytes; it must be at least 1 byte");
    if (!std::isfinite(alpha)) return fail("the echo amplitude is not a finite number");

    const std::size_t n = signal.size();
    const auto step = static_cast<std::size_t>(d);
    EmbedReport report;
    std::size_t start = 0;
    while (start < n && signal[start] == 0) ++start;
    report.start = start;
    if (bits.empty()) return report;
    if (start == n) return fail("the audio has no non-zero byte, so the watermark has no place to start");

    // First walk, read only: every bit must find a non-zero position p with p + d inside the signal.
    std::size_t p = start;
    for (std::size_t k = 0; k < bits.size(); ++k) {
        while (p < n && signal[p] == 0) p += step;
        // Testing p >= n first keeps n - p from wrapping.
        if (p >= n || n - p <= step) {
            // A lower bound, since later zeros cost further steps: p = 10 with 3 bits left and
            // step 22 needs 10 + 66 + 1 = 77.
            const std::size_t needed = saturatingAdd(saturatingAdd(p, saturatingMul(bits.size() - k, step)), 1);
            return fail("the watermark does not fit the audio: " + std::to_string(bits.size()) +
                        " bits need at least " + std::to_string(needed) + " bytes of PCM from byte " +
                        std::to_string(start) + ", the audio has " + std::to_string(n));
        }
        p += step;
    }

    // Second walk, writing. Positions only move forward, so the one written byte the walk can still read is
    // the last one; its original value is kept aside.
    std::size_t heldPos = n;
    int8_t heldOriginal = 0;
    const auto original = [&](std::size_t i) { return i == heldPos ? heldOriginal : signal[i]; };
    p = start;
    for (std::size_t k = 0; k < bits.size(); ++k) {
        while (original(p) == 0) p += step;  // no bit is spent where the original byte is zero
        const std::size_t q = p + step;
        const int8_t v = echoByte(original(p), bits[k], alpha);
        // Only after v is computed, since original(p) may still need the previously held byte.
        heldPos = q;
        heldOriginal = signal[q];
        signal[q] = v;
        if (observer) observer(q, heldOriginal, signal[q]);
        report.lastWritten = q;
        ++report.bitsWritten;
        p = q;
    }
    return report;
}

}  // namespace sonavell
