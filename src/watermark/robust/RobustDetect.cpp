#include "watermark/robust/RobustDetect.h"

#include <fftw3.h>
#include <soxr.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <type_traits>
#include <vector>

namespace sonavell {

namespace {

using Signal = BigVector<float>;

constexpr int kChannelTaps = 8;  // channel FIR taps on each side of lag 0 (17 in all)
constexpr int kLpcOrder = 32;
constexpr double kBandLow = 150.0;
constexpr double kBandHigh = 10000.0;  // a 64 kbit/s encode keeps nothing above 11 kHz

struct PlanDeleter {
    void operator()(std::remove_pointer_t<fftwf_plan>* p) const { fftwf_destroy_plan(p); }
};
using PlanPtr = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDeleter>;
struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
using FloatBuffer = std::unique_ptr<float[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planLock() {
    static std::mutex m;
    return m;
}

std::size_t fastSize(std::size_t n) {
    for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
        std::size_t r = m;
        for (const std::size_t p : {2, 3, 5, 7}) {
            while (r % p == 0) r /= p;
        }
        if (r == 1) return m;
    }
}

struct SoxrDelete {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using SoxrPtr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDelete>;

// Fed in pieces: given a whole file at once, libsoxr copies it into a buffer of its own.
Result<Signal> resample(std::span<const float> in, double from, double to, unsigned long quality) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    soxr_error_t e = nullptr;
    const SoxrPtr r(soxr_create(from, to, 1, &e, &io, &q, nullptr));
    if (e || !r) return fail(std::string("resampling failed: ") + (e ? e : "no resampler"));
    Signal out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * to / from)) + 64);
    std::size_t produced = 0, at = 0;
    constexpr std::size_t kPiece = 1 << 14;
    for (bool flushing = false;;) {
        if (out.size() - produced < kPiece) out.resize(out.size() + 4 * kPiece);
        std::size_t used = 0, made = 0;
        if (!flushing) {
            const std::size_t take = std::min(kPiece, in.size() - at);
            e = soxr_process(r.get(), in.data() + at, take, &used, out.data() + produced,
                             out.size() - produced, &made);
            at += used;
            flushing = at == in.size();
        } else {
            e = soxr_process(r.get(), nullptr, 0, nullptr, out.data() + produced, out.size() - produced,
                             &made);
            if (made == 0 && !e) break;
        }
        if (e) return fail(std::string("resampling failed: ") + e);
        produced += made;
    }
    out.resize(produced);
    return out;
}

// Work in blocks that stay in cache: every statistic below is a sum over [from, to) taken block by block.
constexpr std::size_t kBlock = 4096;

// out[k - kFrom] += sum over n in [from, to) of a[n] * b[n - k], k = kFrom..kTo.
void addLagDots(const Signal& a, const Signal& b, std::size_t from, std::size_t to, int kFrom, int kTo,
                double* out) {
    for (std::size_t s = from; s < to; s += kBlock) {
        const auto len = static_cast<Eigen::Index>(std::min(kBlock, to - s));
        const Eigen::Map<const Eigen::VectorXf> x(a.data() + s, len);
        for (int k = kFrom; k <= kTo; ++k) {
            const Eigen::Map<const Eigen::VectorXf> y(b.data() + static_cast<long>(s) - k, len);
            out[k - kFrom] += static_cast<double>(x.dot(y));
        }
    }
}

// Lag (within +-maxLag) that maximises |sum_n a[n + lag] b[n]|, by FFT.
long bestLag(const Signal& a, const Signal& b, long maxLag) {
    const std::size_t n = fastSize(a.size() + b.size());
    const std::size_t bins = n / 2 + 1;
    Signal real(2 * n), spectra(4 * bins);  // zero-padded signals, then their spectra
    float *ra = real.data(), *rb = real.data() + n;
    auto* ca = reinterpret_cast<fftwf_complex*>(spectra.data());
    auto* cb = ca + bins;
    PlanPtr fa, fb, inv;
    {
        std::lock_guard lock(planLock());
        const int len = static_cast<int>(n);
        fa.reset(fftwf_plan_dft_r2c_1d(len, ra, ca, FFTW_ESTIMATE));
        fb.reset(fftwf_plan_dft_r2c_1d(len, rb, cb, FFTW_ESTIMATE));
        inv.reset(fftwf_plan_dft_c2r_1d(len, ca, ra, FFTW_ESTIMATE));
    }
    std::copy(a.begin(), a.end(), ra);
    std::copy(b.begin(), b.end(), rb);
    fftwf_execute(fa.get());
    fftwf_execute(fb.get());
    for (std::size_t i = 0; i < bins; ++i) {
        const float re = ca[i][0] * cb[i][0] + ca[i][1] * cb[i][1];
        const float im = ca[i][1] * cb[i][0] - ca[i][0] * cb[i][1];
        ca[i][0] = re;
        ca[i][1] = im;
    }
    fftwf_execute(inv.get());
    maxLag = std::min<long>(maxLag, static_cast<long>(n / 2) - 1);
    long best = 0;
    float bestValue = -1.0f;
    for (long k = -maxLag; k <= maxLag; ++k) {
        const float v = std::abs(ra[k >= 0 ? static_cast<std::size_t>(k) : n - static_cast<std::size_t>(-k)]);
        if (v > bestValue) {
            bestValue = v;
            best = k;
        }
    }
    return best;
}

// Integer lag such that suspect[n + lag] ~ original[n]: coarse at a quarter of the rate, then exact.
Result<long> alignLag(const Signal& w, const Signal& o, double rate) {
    const auto maxLag = static_cast<long>(5.0 * rate);
    const auto span = static_cast<std::size_t>(60.0 * rate);
    // Both windows start where the suspect's sound does: a copy placed on the original's time axis behind
    // silence (an excerpt found by its fingerprint) is aligned on its sound, not on the silence.
    std::size_t start = static_cast<std::size_t>(
        std::find_if(w.begin(), w.end(), [](float v) { return v != 0.0f; }) - w.begin());
    if (start + static_cast<std::size_t>(5.0 * rate) > std::min(o.size(), w.size())) start = 0;
    const auto os = std::span<const float>(o).subspan(start, std::min(o.size() - start, span));
    const auto ws = std::span<const float>(w).subspan(
        start, std::min(w.size() - start, span + static_cast<std::size_t>(maxLag)));
    auto od = resample(os, rate, rate / 4.0, SOXR_MQ);
    if (!od) return od.failure();
    auto wd = resample(ws, rate, rate / 4.0, SOXR_MQ);
    if (!wd) return wd.failure();
    const long coarse = 4 * bestLag(*wd, *od, maxLag / 4);

    const auto no = static_cast<long>(o.size()), nw = static_cast<long>(w.size());
    const long from = std::max({0L, -coarse, static_cast<long>(start)}) + 16;
    const long to = std::min({no, nw - coarse, from + static_cast<long>(20.0 * rate)}) - 16;
    if (to - from < 64) return coarse;
    long best = coarse;
    double bestValue = -1.0;
    for (long l = coarse - 12; l <= coarse + 12; ++l) {
        double s = 0.0;  // sum over n in [from, to) of w[n + l] o[n]
        addLagDots(w, o, static_cast<std::size_t>(from + l), static_cast<std::size_t>(to + l),
                   static_cast<int>(l), static_cast<int>(l), &s);
        if (std::abs(s) > bestValue) {
            bestValue = std::abs(s);
            best = l;
        }
    }
    return best;
}

// Zero-phase band limit with raised-cosine band edges, as a windowed FIR of +-0.1 s applied by
// overlap-save in FFT blocks that stay in cache. One pair of plans serves every signal and thread.
class BandFilter {
public:
    BandFilter(double rate, double low, double high) {
        half_ = static_cast<std::size_t>(std::max(64.0, std::round(0.1 * rate)));
        n_ = 1024;
        while (n_ < 8 * half_) n_ *= 2;
        const std::size_t bins = n_ / 2 + 1;
        FloatBuffer time(fftwf_alloc_real(n_));
        ComplexBuffer freq(fftwf_alloc_complex(bins));
        {
            std::lock_guard lock(planLock());
            const int len = static_cast<int>(n_);
            fwd_.reset(fftwf_plan_dft_r2c_1d(len, time.get(), freq.get(), FFTW_ESTIMATE));
            inv_.reset(fftwf_plan_dft_c2r_1d(len, freq.get(), time.get(), FFTW_ESTIMATE));
        }
        const double lowEdge = 50.0, highEdge = 0.05 * high;
        for (std::size_t i = 0; i < bins; ++i) {
            const double f = static_cast<double>(i) * rate / static_cast<double>(n_);
            double g = 0.0;
            if (f >= low && f <= high) {
                g = 1.0;
            } else if (f > low - lowEdge && f < low) {
                g = 0.5 - 0.5 * std::cos(std::numbers::pi * (f - (low - lowEdge)) / lowEdge);
            } else if (f > high && f < high + highEdge) {
                g = 0.5 + 0.5 * std::cos(std::numbers::pi * (f - high) / highEdge);
            }
            freq[i][0] = static_cast<float>(g / static_cast<double>(n_));
            freq[i][1] = 0.0f;
        }
        // The ideal response's impulse response, cut to +-half_ under a Hann window: zero phase, so its
        // spectrum is real.
        fftwf_execute_dft_c2r(inv_.get(), freq.get(), time.get());
        for (std::size_t m = 0; m < n_; ++m) {
            const std::size_t dist = std::min(m, n_ - m);
            const double w = dist > half_
                                 ? 0.0
                                 : 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(dist) /
                                                        static_cast<double>(half_ + 1));
            time[m] = static_cast<float>(time[m] * w);
        }
        fftwf_execute_dft_r2c(fwd_.get(), time.get(), freq.get());
        response_.resize(bins);
        for (std::size_t i = 0; i < bins; ++i) response_[i] = freq[i][0] / static_cast<float>(n_);
    }

    // Filters x in place; safe to call from several threads at once.
    void apply(Signal& x) const {
        const std::size_t len = x.size(), hop = n_ - 2 * half_, bins = n_ / 2 + 1;
        FloatBuffer buf(fftwf_alloc_real(n_));
        ComplexBuffer freq(fftwf_alloc_complex(bins));
        std::vector<float> carry(half_, 0.0f);  // the input just before the block, already overwritten
        const auto input = [&](std::size_t i) { return i < len ? x[i] : 0.0f; };
        for (std::size_t s = 0; s < len; s += hop) {
            std::copy(carry.begin(), carry.end(), buf.get());
            for (std::size_t j = 0; j < hop + half_; ++j) buf[half_ + j] = input(s + j);
            for (std::size_t j = 0; j < half_; ++j) carry[j] = input(s + hop - half_ + j);
            fftwf_execute_dft_r2c(fwd_.get(), buf.get(), freq.get());
            for (std::size_t i = 0; i < bins; ++i) {
                freq[i][0] *= response_[i];
                freq[i][1] *= response_[i];
            }
            fftwf_execute_dft_c2r(inv_.get(), freq.get(), buf.get());
            const std::size_t count = std::min(hop, len - s);
            std::copy(buf.get() + half_, buf.get() + half_ + count, x.begin() + static_cast<long>(s));
        }
    }

private:
    std::size_t n_ = 0, half_ = 0;
    PlanPtr fwd_, inv_;
    std::vector<float> response_;
};

// Symmetric Toeplitz system R a = rhs with R(i, j) = ac[|i - j|].
Eigen::VectorXd solveToeplitz(const std::vector<double>& ac, const Eigen::VectorXd& rhs) {
    const auto m = rhs.size();
    Eigen::MatrixXd r(m, m);
    for (Eigen::Index i = 0; i < m; ++i)
        for (Eigen::Index j = 0; j < m; ++j) r(i, j) = ac[static_cast<std::size_t>(std::abs(i - j))];
    r.diagonal().array() *= 1.0 + 1e-9;
    r.diagonal().array() += 1e-30;
    return r.ldlt().solve(rhs);
}

// y[i] = sum_k taps[k] x[i - k] for i in [0, count); x[-(taps - 1)] onwards is read.
void firBlock(float* y, const float* x, const std::vector<float>& taps, std::size_t count) {
    const auto len = static_cast<Eigen::Index>(count);
    auto out = Eigen::Map<Eigen::VectorXf>(y, len);
    out.setZero();
    for (std::size_t k = 0; k < taps.size(); ++k)
        out += taps[k] * Eigen::Map<const Eigen::VectorXf>(x - static_cast<long>(k), len);
}

// Per-slot sums for the least squares of the whitened residual on the whitened, delayed original.
struct SlotSums {
    RobustGeometry geo;
    std::vector<double> g, hh, rr, eo, nv;
    SlotSums(const RobustGeometry& geometry, std::size_t slots)
        : geo(geometry), g(slots), hh(slots), rr(slots), eo(slots), nv(slots) {}

    // Adds the samples n in [a, b): rw[n - rwBase] is the whitened residual, phw[n - phwBase] the whitened
    // reference (from a - delay on), ob the band-limited original.
    void add(const float* rw, const float* phw, const Signal& ob, std::size_t rwBase, std::size_t phwBase,
             std::size_t a, std::size_t b) {
        const auto L = static_cast<std::size_t>(geo.slot), half = static_cast<std::size_t>(geo.fade / 2),
                   d = static_cast<std::size_t>(geo.delay);
        for (std::size_t k = a / L; k < g.size() && k * L < b; ++k) {
            const std::size_t s = std::max(k * L + half + 1, a), e = std::min((k + 1) * L - half, b);
            if (e <= s) continue;
            double gg = 0, h = 0, r2 = 0, en = 0;
            for (std::size_t n = s; n < e; ++n) {
                const double p = phw[n - d - phwBase], r = rw[n - rwBase];
                gg += p * p;
                h += r * p;
                r2 += r * r;
                en += static_cast<double>(ob[n]) * ob[n];
            }
            g[k] += gg;
            hh[k] += h;
            rr[k] += r2;
            eo[k] += en;
            nv[k] += static_cast<double>(e - s);
        }
    }
};

struct GridSoft {
    std::vector<float> llr;  // per slot, positive means bit 1, 0 erased
    double meanAbsZ = 0.0;
};

// Soft values from the sums. A slot mostly outside the suspect, or silent in the original, is erased.
GridSoft gridSoft(const SlotSums& sums) {
    const RobustGeometry& geo = sums.geo;
    const std::size_t slots = sums.g.size();
    GridSoft out;
    out.llr.assign(slots, 0.0f);
    const auto L = static_cast<double>(geo.slot),
               interior = L - 2.0 * static_cast<double>(geo.fade / 2) - 1.0;
    std::vector<double> energies;
    for (std::size_t k = 0; k < slots; ++k)
        if (2.0 * sums.nv[k] >= interior && sums.eo[k] > 0) energies.push_back(sums.eo[k]);
    if (energies.empty()) return out;
    std::nth_element(energies.begin(), energies.begin() + static_cast<long>(energies.size() / 2),
                     energies.end());
    const double quiet = 1e-4 * energies[energies.size() / 2];
    double zsum = 0.0;
    std::size_t zcount = 0;
    for (std::size_t k = 0; k < slots; ++k) {
        const double nv = sums.nv[k], g = sums.g[k];
        if (2.0 * nv < interior || nv < 2 || sums.eo[k] <= quiet || g <= 1e-20) continue;
        const double a = sums.hh[k] / g;
        const double s2 = std::max(sums.rr[k] - a * sums.hh[k], 1e-30) / (nv - 1);
        const double var = s2 / g;
        out.llr[k] = static_cast<float>(std::clamp(-2.0 * geo.alpha * a / var, -50.0, 50.0));
        zsum += std::abs(a) / std::sqrt(var);
        ++zcount;
    }
    out.meanAbsZ = zcount ? zsum / static_cast<double>(zcount) : 0.0;
    return out;
}

}  // namespace

RobustFoundStrength foundStrengthOf(RobustStrength strength) {
    return strength == RobustStrength::Dense ? RobustFoundStrength::Dense
                                             : RobustFoundStrength::GentleOrNormal;
}

std::string_view foundStrengthName(RobustFoundStrength strength) {
    return strength == RobustFoundStrength::Dense ? "dense" : "gentle or normal";
}

std::string RobustDiagnostics::figures() const {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "alignment lag %ld samples, channel gain %.2f, fit %.0f%%, mean soft-value strength %.2f "
                  "(about 1 means no echo)",
                  lag, gain, 100.0 * fit, strength);
    return buf;
}

RobustFinding RobustDiagnostics::finding() const {
    if (fit < 0.5) return RobustFinding::WrongOriginal;
    if (strength < 1.5) return RobustFinding::Unmarked;
    return RobustFinding::Degraded;
}

std::string RobustDiagnostics::line() const {
    const std::string out = figures();
    switch (finding()) {
        case RobustFinding::WrongOriginal:
            return out + ": the marked file does not match this original";
        case RobustFinding::Unmarked:
            return out + ": no robust echo in it, it looks unmarked";
        case RobustFinding::Degraded:
            break;
    }
    return out + ": an echo is there but too degraded to decode";
}

Result<RobustDetection> robustDetect(const RobustAudio& marked, const RobustAudio& original) {
    auto search = robustSearch(marked, original);
    if (!search) return Error{search.error()};
    if (!search->found) return fail("no watermark found: " + search->diagnostics.line());
    return std::move(*search->found);
}

void appendMid(std::span<const int8_t> pcm, int channels, BigVector<float>& mid) {
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t frames = pcm.size() / (2 * ch), at = mid.size();
    mid.resize(at + frames);
    const float scale = 1.0f / (32768.0f * static_cast<float>(ch));
    const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
    for (std::size_t f = 0; f < frames; ++f, p += 2 * ch) {
        int sum = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        if (ch == 2) sum += static_cast<int16_t>(static_cast<uint16_t>(p[2] | (p[3] << 8)));
        mid[at + f] = static_cast<float>(sum) * scale;
    }
}

RobustSignal robustMid(const RobustAudio& audio) {
    RobustSignal out;
    out.rate = audio.rate;
    appendMid(audio.pcm, audio.channels, out.mid);
    return out;
}

Result<RobustSearch> robustSearch(const RobustAudio& marked, const RobustAudio& original) {
    for (const RobustAudio* a : {&marked, &original}) {
        if (a->channels < 1 || a->channels > 2 || a->rate <= 0)
            return fail("the audio must be mono or stereo PCM");
    }
    return robustSearch(robustMid(marked), robustMid(original));
}

Result<RobustSearch> robustSearch(RobustSignal marked, RobustSignal original) {
    if (marked.rate <= 0 || original.rate <= 0) return fail("the audio must be mono or stereo PCM");
    const auto rate = static_cast<double>(original.rate);
    RobustDiagnostics diag;
    const auto notFound = [&diag] { return RobustSearch{std::nullopt, diag, {}, {}}; };

    Signal& o = original.mid;
    Signal& w = marked.mid;
    if (marked.rate != original.rate) {
        auto r = resample(w, marked.rate, rate, SOXR_HQ);
        if (!r) return r.failure();
        w = std::move(*r);
    }
    const RobustGeometry normal = robustGeometry(RobustStrength::Normal, original.rate);
    const RobustGeometry dense = robustGeometry(RobustStrength::Dense, original.rate);
    if (o.size() < 4 * static_cast<std::size_t>(normal.slot) ||
        w.size() < 4 * static_cast<std::size_t>(normal.slot))
        return notFound();

    auto lag = alignLag(w, o, rate);
    if (!lag) return lag.failure();
    diag.lag = *lag;

    // The suspect moved onto the original's time axis in place (wa); [lo, hi) is where it has samples.
    const auto no = static_cast<long>(o.size()), nw = static_cast<long>(w.size());
    long lo = std::max(0L, -*lag);
    const long hi = std::min(no, nw - *lag);
    if (hi - lo < 4L * normal.slot) return notFound();
    if (w.size() < o.size()) w.resize(o.size(), 0.0f);
    if (*lag > 0) {
        std::copy(w.begin() + *lag, w.begin() + hi + *lag, w.begin() + lo);
    } else if (*lag < 0) {
        std::copy_backward(w.begin(), w.begin() + (hi - lo), w.begin() + hi);
    }
    std::fill(w.begin(), w.begin() + lo, 0.0f);
    std::fill(w.begin() + hi, w.end(), 0.0f);
    w.resize(o.size());
    // Silence before the suspect's sound (an excerpt placed behind it on this axis) is no part of the copy.
    lo = std::max(lo, static_cast<long>(std::find_if(w.begin() + lo, w.begin() + std::max(lo, hi),
                                                     [](float v) { return v != 0.0f; }) -
                                        w.begin()));
    if (hi - lo < 4L * normal.slot) return notFound();
    Signal& wa = w;

    {
        const BandFilter band(rate, kBandLow, std::min(kBandHigh, 0.45 * rate));
        auto other = std::async(std::launch::async, [&] { band.apply(o); });
        band.apply(wa);
        other.get();
    }

    // Filter edges ring at the suspect's ends; keep away from them.
    const long edge = std::max<long>(2 * (kLpcOrder + kChannelTaps), std::lround(512.0 * rate / 44100.0));
    const long vlo = lo + edge, vhi = hi - edge;
    if (vhi - vlo < 4L * normal.slot) return notFound();
    const auto from = static_cast<std::size_t>(vlo), to = static_cast<std::size_t>(vhi);

    // Channel fit: wa[n] ~ sum_j h[j] o[n - j], j = -J..J (gain, sub-sample delay, equalisation).
    const int taps = 2 * kChannelTaps + 1;
    std::vector<double> ac(taps, 0.0), crossSums(taps, 0.0);
    addLagDots(o, o, from, to, 0, taps - 1, ac.data());
    addLagDots(wa, o, from, to, -kChannelTaps, kChannelTaps, crossSums.data());
    const Eigen::VectorXd h = solveToeplitz(
        ac, Eigen::Map<const Eigen::VectorXd>(crossSums.data(), static_cast<Eigen::Index>(taps)));
    diag.gain = h.sum();
    // ph = h * o as a causal filter over o shifted by J: ph[n] = sum_k hk[k] o[n + J - k].
    std::vector<float> hk(static_cast<std::size_t>(taps));
    for (int k = 0; k < taps; ++k) hk[static_cast<std::size_t>(k)] = static_cast<float>(h(k));
    std::vector<float> block(kBlock + 4 * static_cast<std::size_t>(normal.delay + kLpcOrder)),
        block2(block.size());

    // Residual r = wa - h * o in place of wa, zero outside [from, to); with the residual's autocorrelation
    // for the whitener, block by block as the residual is made.
    std::fill(wa.begin(), wa.begin() + vlo, 0.0f);
    std::fill(wa.begin() + vhi, wa.end(), 0.0f);
    double energy = 0.0, rest = 0.0;
    std::vector<double> rac(kLpcOrder + 1, 0.0);
    for (std::size_t s = from; s < to; s += kBlock) {
        const std::size_t e = std::min(to, s + kBlock);
        firBlock(block.data(), o.data() + s + kChannelTaps, hk, e - s);
        for (std::size_t n = s; n < e; ++n) {
            energy += static_cast<double>(wa[n]) * wa[n];
            wa[n] -= block[n - s];
            rest += static_cast<double>(wa[n]) * wa[n];
        }
        addLagDots(wa, wa, s, e, 0, kLpcOrder, rac.data());
    }
    diag.fit = energy > 0 ? std::max(0.0, 1.0 - rest / energy) : 0.0;

    // Whiten the residual (mostly codec noise) and the reference with the residual's LPC filter.
    rac[0] *= 1.0 + 1e-6;
    Eigen::VectorXd rhs(kLpcOrder);
    for (int k = 0; k < kLpcOrder; ++k) rhs(k) = -rac[static_cast<std::size_t>(k + 1)];
    const Eigen::VectorXd lpc = solveToeplitz(std::vector<double>(rac.begin(), rac.end() - 1), rhs);
    std::vector<float> whitener{1.0f};
    for (int k = 0; k < kLpcOrder; ++k) whitener.push_back(static_cast<float>(lpc(k)));
    const std::size_t wfrom = from + kLpcOrder;

    // The same statistic at three times the delay, where no echo was put, is the floor that codec noise
    // correlated with the host gives: the strength is measured against it.
    RobustGeometry offLag = normal;
    offLag.delay *= 3;
    SlotSums wideSums(normal, o.size() / static_cast<std::size_t>(normal.slot));
    SlotSums narrowSums(dense, o.size() / static_cast<std::size_t>(dense.slot));
    SlotSums floorSums(offLag, o.size() / static_cast<std::size_t>(normal.slot));
    // Per block [s, e): ph on [s - back - order, e), its whitened form phw on [s - back, e) (zero outside
    // [wfrom, to)), the whitened residual rw on [s, e).
    const auto back = static_cast<std::size_t>(offLag.delay);
    const std::size_t order = kLpcOrder;
    std::vector<float> rw(kBlock);
    for (std::size_t s = wfrom; s < to; s += kBlock) {
        const std::size_t e = std::min(to, s + kBlock);
        const std::size_t p0 = s - back - order, count = e - p0;
        firBlock(block.data(), o.data() + p0 + kChannelTaps, hk, count);
        for (std::size_t n = p0; n < e; ++n)
            if (n < from) block[n - p0] = 0.0f;
        firBlock(block2.data(), block.data() + order, whitener, count - order);  // phw from s - back
        const std::size_t q0 = s - back;
        for (std::size_t n = q0; n < e; ++n)
            if (n < wfrom) block2[n - q0] = 0.0f;
        firBlock(rw.data(), wa.data() + s, whitener, e - s);
        for (SlotSums* sums : {&wideSums, &narrowSums, &floorSums})
            sums->add(rw.data(), block2.data(), o, s, q0, s, e);
    }
    Signal().swap(wa);

    GridSoft wide = gridSoft(wideSums);
    GridSoft narrow = gridSoft(narrowSums);
    const double floor = gridSoft(floorSums).meanAbsZ;
    diag.strength = floor > 0 ? std::max(wide.meanAbsZ, narrow.meanAbsZ) / floor : 0.0;

    RobustSearch search{std::nullopt, diag, {}, {}};
    RobustDetection out;
    out.diagnostics = diag;
    if (auto p = decodeRobustSlots(wide.llr)) {
        out.strength = RobustFoundStrength::GentleOrNormal;
        out.payload = std::move(*p);
        search.found = std::move(out);
    } else if (auto q = decodeRobustSlots(narrow.llr)) {
        out.strength = RobustFoundStrength::Dense;
        out.payload = std::move(*q);
        search.found = std::move(out);
    }
    search.wideSoft = std::move(wide.llr);
    search.denseSoft = std::move(narrow.llr);
    return search;
}

}  // namespace sonavell
