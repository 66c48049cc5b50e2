/*
 * Feeds interleaved float audio through libsoxr in bounded pieces and hands each result to a
 * callback. A Resampler is set up once with its converter and one reusable output buffer; process
 * pushes input through, then finish drains the delayed tail. The overloads that append to a vector
 * wrap the callback ones. At equal rates no converter exists, and its absence is what makes
 * samples pass straight through. After finish, clear must come before the next stream.
 */
#include "watermark/shared/Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

namespace sonavell {

namespace {

struct SoxrDelete {
    void operator()(soxr_t s) const { soxr_delete(s); }
};

Error soxrFailure(const char* e) { return fail(std::string("cannot resample: ") + (e ? e : "libsoxr")); }

}  // namespace

struct Resampler::Impl {
    std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDelete> soxr;  // none at equal rates
    std::size_t channels = 1;
    std::vector<float> out;  // one piece's output
};

Resampler::Resampler() = default;
Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

Result<Resampler> Resampler::make(double from, double to, int channels, ResampleQuality quality) {
    // Written as !(x > 0) so that a NaN rate is refused too; x <= 0 would let it through.
    if (!(from > 0.0) || !(to > 0.0) || channels < 1) return fail("cannot resample: no such rates");
    Resampler r;
    r.impl_ = std::make_unique<Impl>();
    r.impl_->channels = static_cast<std::size_t>(channels);
    const double ratio = to / from;
    // Room for the output of one full piece plus 256 frames of slack. From 44100 to 48000 Hz,
    // 16384 frames become at most 17833, so 18089 frames are kept, or 36178 floats in stereo.
    r.impl_->out.resize((static_cast<std::size_t>(std::ceil(static_cast<double>(kPiece) * ratio)) + 256) *
                        r.impl_->channels);
    if (from == to) return r;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(quality == ResampleQuality::Quick ? SOXR_QQ : SOXR_HQ, 0);
    if (quality == ResampleQuality::HighWide) q.passband_end = 0.95;
    soxr_error_t e = nullptr;
    r.impl_->soxr.reset(soxr_create(from, to, static_cast<unsigned>(channels), &e, &io, &q, nullptr));
    if (e != nullptr || !r.impl_->soxr) return soxrFailure(e);
    return r;
}

// The span handed to `sink` lies in the reused buffer, or in `in` itself at equal rates, so a sink
// that needs the samples later must copy them.
Status Resampler::process(std::span<const float> in, const Sink& sink) {
    Impl& m = *impl_;
    if (!m.soxr) {
        if (!in.empty()) sink(in);
        return {};
    }
    const std::size_t frames = in.size() / m.channels;
    for (std::size_t at = 0; at < frames;) {
        std::size_t used = 0, made = 0;
        const std::size_t take = std::min(kPiece, frames - at);
        if (soxr_error_t e = soxr_process(m.soxr.get(), in.data() + at * m.channels, take, &used,
                                          m.out.data(), m.out.size() / m.channels, &made))
            return soxrFailure(e);
        // Moves on by what libsoxr took, not by what was offered: the rest is offered again.
        at += used;
        if (made) sink(std::span<const float>(m.out.data(), made * m.channels));
    }
    return {};
}

Status Resampler::finish(const Sink& sink) {
    Impl& m = *impl_;
    if (!m.soxr) return {};
    for (;;) {
        std::size_t made = 0;
        // Null input tells libsoxr that the signal is over. One call gives at most a buffer's
        // worth, so the calls repeat until one yields nothing.
        if (soxr_error_t e = soxr_process(m.soxr.get(), nullptr, 0, nullptr, m.out.data(),
                                          m.out.size() / m.channels, &made))
            return soxrFailure(e);
        if (made == 0) return {};
        sink(std::span<const float>(m.out.data(), made * m.channels));
    }
}

Status Resampler::process(std::span<const float> in, std::vector<float>& out) {
    return process(in, [&out](std::span<const float> p) { out.insert(out.end(), p.begin(), p.end()); });
}

Status Resampler::finish(std::vector<float>& out) {
    return finish([&out](std::span<const float> p) { out.insert(out.end(), p.begin(), p.end()); });
}

Status Resampler::clear() {
    if (impl_->soxr) {
        if (soxr_error_t e = soxr_clear(impl_->soxr.get())) return soxrFailure(e);
    }
    return {};
}

std::vector<float> resampleAll(std::span<const float> in, double from, double to, int channels,
                               ResampleQuality quality) {
    auto r = Resampler::make(from, to, channels, quality);
    if (!r) return {};
    std::vector<float> out;
    // Counted in floats with all channels included, so the channel count does not enter; the
    // estimate only saves reallocations.
    out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) * to / from) + 1024);
    if (!r->process(in, out) || !r->finish(out)) return {};
    return out;
}

}  // namespace sonavell
