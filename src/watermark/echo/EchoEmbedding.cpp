/*
 * Hides bits in PCM by walking it in steps of d bytes from the first non-zero byte and writing,
 * one step later, a scaled copy of each non-zero original byte whose sign carries the bit.
 * EchoWalk holds the walk's state between pieces: start checks the parameters, feed takes the
 * bytes in stream order, and finish gives the report or the reason the bits did not fit. KykDiBuku
 * runs it twice over one signal, first read-only and then writing, so a misfit leaves the signal
 * unchanged.
 */
#include "watermark/echo/EchoEmbedding.h"

#include <cmath>
#include <limits>
#include <string>

#include "audio/Converter.h"
#include "base/Numeric.h"

namespace sonavell {

namespace {

std::size_t saturatingAdd(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Dividing the limit by a tests for overflow without overflowing; a zero a is let through first,
// as it would divide by zero.
std::size_t saturatingMul(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        return std::numeric_limits<std::size_t>::max();
    return a * b;
}

Status checkEchoParameters(double alpha, int d) {
    if (d < 1) return fail("the echo delay is " + std::to_string(d) + " bytes; it must be at least 1 byte");
    if (!std::isfinite(alpha)) return fail("the echo amplitude is not a finite number");
    return Status::success();
}

// With 5 bits, k = 2, p = 100 and step = 10, the three bits left land at 110, 120 and 130, so 131
// bytes are needed. This is a minimum: each zero byte met on the way costs a further step.
Error noFit(std::size_t bitCount, std::size_t k, std::size_t p, std::size_t step, std::size_t start,
            std::size_t n) {
    const std::size_t needed = saturatingAdd(saturatingAdd(p, saturatingMul(bitCount - k, step)), 1);
    return fail("the watermark does not fit the audio: " + std::to_string(bitCount) + " bits need at least " +
                std::to_string(needed) + " bytes of PCM from byte " + std::to_string(start) +
                ", the audio has " + std::to_string(n));
}

Error noStart() { return fail("the audio has no non-zero byte, so the watermark has no place to start"); }

}  // namespace

DelayBytes MakeDelay(int sliderMicros, double sampleRate) {
    const double t = getDelay(sliderMicros);
    const double nilaiDelay = t * sampleRate / 1000.0;
    return {nilaiDelay, truncToInt32(nilaiDelay)};
}

// Neighbouring slider values can truncate to one distance: at 44100, 1000 and 1010 both give 44.
// Distances do not fall as v rises, so comparing with the last one kept removes every duplicate.
std::vector<int> sliderDelays(double sampleRate) {
    std::vector<int> out;
    for (int v = kDelayMinMicros; v <= kDelayMaxMicros; v += kDelayStepMicros) {
        const int d = MakeDelay(v, sampleRate).d;
        if (d >= 1 && (out.empty() || out.back() != d)) out.push_back(d);
    }
    return out;
}

int8_t echoByte(int r, int bit, double alpha) {
    int v;
    if (bit == 1) {
        // With r = 3 and alpha = 0.2 this truncates -0.6 to 0, which the detector reads as bit 0,
        // so -3 is written instead.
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
    // The one walk, over the whole signal: first read only, so that nothing is written unless it fits.
    auto check = EchoWalk::start(bits, alpha, d, false);
    if (!check) return check.failure();
    check->feed(signal);
    if (auto fits = check->finish(); !fits) return fits;
    // The same parameters passed the first start, so this result is used without a test.
    auto walk = EchoWalk::start(bits, alpha, d, true);
    walk->feed(signal, observer);
    return walk->finish();
}

Result<EchoWalk> EchoWalk::start(std::span<const int> bits, double alpha, int d, bool write) {
    if (Status s = checkEchoParameters(alpha, d); !s) return s.failure();
    return EchoWalk(bits, alpha, static_cast<std::size_t>(d), write);
}

void EchoWalk::feed(std::span<int8_t> piece, const WriteObserver& observer) {
    const std::size_t base = fed_;
    fed_ += piece.size();
    std::size_t i = 0;
    if (!started_) {
        while (i < piece.size() && piece[i] == 0) ++i;
        if (i == piece.size()) return;
        started_ = true;
        report_.start = base + i;
        p_ = base + i;
    }
    // A pending echo keeps the loop going after the last bit is taken, since that echo lands one
    // step later.
    while ((k_ < bits_.size() || pending_) && p_ < fed_) {
        int8_t& byte = piece[p_ - base];
        const int r = byte;  // the original: nothing has been written here yet
        if (pending_) {
            if (write_) {
                byte = pendingValue_;
                if (observer) observer(p_, static_cast<int8_t>(r), byte);
            }
            report_.lastWritten = p_;
            ++report_.bitsWritten;
            pending_ = false;
        }
        if (k_ < bits_.size() && r != 0) {  // no bit is spent where the original byte is zero
            pendingValue_ = echoByte(r, bits_[k_], alpha_);
            pending_ = true;
            ++k_;
        }
        // p_ counts from the start of the stream and may pass the end of this piece; a later feed
        // resumes there.
        p_ += d_;
    }
}

Result<EmbedReport> EchoWalk::finish() const {
    // No bits is a success even for silence, where the start is reported as the number of bytes
    // fed.
    if (bits_.empty()) {
        EmbedReport r;
        r.start = started_ ? report_.start : fed_;
        return r;
    }
    if (!started_) return noStart();
    if (done()) return report_;
    // Where KykDiBuku's fit check stops: the bit whose echo would fall outside, at its walk position.
    if (pending_) return noFit(bits_.size(), k_ - 1, p_ - d_, d_, report_.start, fed_);
    return noFit(bits_.size(), k_, p_, d_, report_.start, fed_);
}

}  // namespace sonavell
