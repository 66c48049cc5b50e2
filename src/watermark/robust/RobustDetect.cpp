#include "watermark/robust/RobustDetect.h"

#include <fftw3.h>
#include <soxr.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <type_traits>
#include <vector>

namespace sonavell {

namespace {

using Signal = std::vector<float>;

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

Signal midOf(const RobustAudio& a) {
    const auto ch = static_cast<std::size_t>(a.channels);
    const std::size_t frames = a.pcm.size() / (2 * ch);
    Signal out(frames);
    const float scale = 1.0f / (32768.0f * static_cast<float>(ch));
    for (std::size_t n = 0; n < frames; ++n) {
        int sum = 0;
        for (std::size_t c = 0; c < ch; ++c) {
            const std::size_t i = 2 * (n * ch + c);
            sum += static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(a.pcm[i])) |
                                        static_cast<uint16_t>(static_cast<uint8_t>(a.pcm[i + 1]) << 8));
        }
        out[n] = static_cast<float>(sum) * scale;
    }
    return out;
}

Result<Signal> resample(const Signal& in, double from, double to, unsigned long quality) {
    Signal out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * to / from)) + 16);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    std::size_t done = 0;
    const soxr_error_t e = soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                                        &done, &io, &q, nullptr);
    if (e) return fail(std::string("resampling failed: ") + e);
    out.resize(done);
    return out;
}

// sum over n in [from, to) of a[n] * b[n - lag], in float blocks summed in double.
double dotLag(const Signal& a, const Signal& b, std::size_t from, std::size_t to, long lag) {
    constexpr std::size_t kBlock = 4096;
    double sum = 0.0;
    for (std::size_t s = from; s < to; s += kBlock) {
        const auto len = static_cast<Eigen::Index>(std::min(kBlock, to - s));
        const Eigen::Map<const Eigen::VectorXf> x(a.data() + s, len);
        const Eigen::Map<const Eigen::VectorXf> y(b.data() + static_cast<long>(s) - lag, len);
        sum += static_cast<double>(x.dot(y));
    }
    return sum;
}

// Lag (within +-maxLag) that maximises |sum_n a[n + lag] b[n]|, by FFT.
long bestLag(const Signal& a, const Signal& b, long maxLag) {
    const std::size_t n = fastSize(a.size() + b.size());
    const std::size_t bins = n / 2 + 1;
    FloatBuffer ra(fftwf_alloc_real(n)), rb(fftwf_alloc_real(n));
    ComplexBuffer ca(fftwf_alloc_complex(bins)), cb(fftwf_alloc_complex(bins));
    PlanPtr fa, fb, inv;
    {
        std::lock_guard lock(planLock());
        const int len = static_cast<int>(n);
        fa.reset(fftwf_plan_dft_r2c_1d(len, ra.get(), ca.get(), FFTW_ESTIMATE));
        fb.reset(fftwf_plan_dft_r2c_1d(len, rb.get(), cb.get(), FFTW_ESTIMATE));
        inv.reset(fftwf_plan_dft_c2r_1d(len, ca.get(), ra.get(), FFTW_ESTIMATE));
    }
    std::fill(ra.get(), ra.get() + n, 0.0f);
    std::fill(rb.get(), rb.get() + n, 0.0f);
    std::copy(a.begin(), a.end(), ra.get());
    std::copy(b.begin(), b.end(), rb.get());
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
    const Signal os(o.begin(), o.begin() + static_cast<long>(std::min(o.size(), span)));
    const Signal ws(w.begin(), w.begin() + static_cast<long>(
                                               std::min(w.size(), span + static_cast<std::size_t>(maxLag))));
    auto od = resample(os, rate, rate / 4.0, SOXR_MQ);
    if (!od) return od.failure();
    auto wd = resample(ws, rate, rate / 4.0, SOXR_MQ);
    if (!wd) return wd.failure();
    const long coarse = 4 * bestLag(*wd, *od, maxLag / 4);

    const auto no = static_cast<long>(o.size()), nw = static_cast<long>(w.size());
    const long from = std::max(0L, -coarse) + 16;
    const long to = std::min({no, nw - coarse, from + static_cast<long>(20.0 * rate)}) - 16;
    if (to - from < 64) return coarse;
    long best = coarse;
    double bestValue = -1.0;
    for (long l = coarse - 12; l <= coarse + 12; ++l) {
        double s = 0.0;
        for (long n = from; n < to; ++n)
            s += static_cast<double>(w[static_cast<std::size_t>(n + l)]) * o[static_cast<std::size_t>(n)];
        if (std::abs(s) > bestValue) {
            bestValue = std::abs(s);
            best = l;
        }
    }
    return best;
}

// Zero-phase band limit of signals of one length by one FFT each, with raised-cosine band edges. One pair
// of plans serves them all: planning a transform this long costs as much as running it.
void bandLimit(std::initializer_list<Signal*> signals, double rate, double low, double high) {
    const std::size_t length = (*signals.begin())->size();
    const std::size_t n = fastSize(length + static_cast<std::size_t>(0.05 * rate));
    const std::size_t bins = n / 2 + 1;
    FloatBuffer buf(fftwf_alloc_real(2 * bins));
    auto* freq = reinterpret_cast<fftwf_complex*>(buf.get());
    PlanPtr fwd, inv;
    {
        std::lock_guard lock(planLock());
        fwd.reset(fftwf_plan_dft_r2c_1d(static_cast<int>(n), buf.get(), freq, FFTW_ESTIMATE));
        inv.reset(fftwf_plan_dft_c2r_1d(static_cast<int>(n), freq, buf.get(), FFTW_ESTIMATE));
    }
    std::vector<float> gain(bins);
    const double lowEdge = 50.0, highEdge = 0.05 * high;
    for (std::size_t i = 0; i < bins; ++i) {
        const double f = static_cast<double>(i) * rate / static_cast<double>(n);
        double g = 0.0;
        if (f >= low && f <= high) {
            g = 1.0;
        } else if (f > low - lowEdge && f < low) {
            g = 0.5 - 0.5 * std::cos(std::numbers::pi * (f - (low - lowEdge)) / lowEdge);
        } else if (f > high && f < high + highEdge) {
            g = 0.5 + 0.5 * std::cos(std::numbers::pi * (f - high) / highEdge);
        }
        gain[i] = static_cast<float>(g / static_cast<double>(n));
    }
    for (Signal* x : signals) {
        std::copy(x->begin(), x->end(), buf.get());
        std::fill(buf.get() + x->size(), buf.get() + 2 * bins, 0.0f);
        fftwf_execute(fwd.get());
        for (std::size_t i = 0; i < bins; ++i) {
            freq[i][0] *= gain[i];
            freq[i][1] *= gain[i];
        }
        fftwf_execute(inv.get());
        std::copy(buf.get(), buf.get() + x->size(), x->begin());
    }
}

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

// y[n] = sum_k taps[k] x[n - k + shift] over [from, to); x outside [from - (size-1-shift), to + shift) is
// read, the caller keeps that inside the signal.
void firInto(Signal& y, const Signal& x, const std::vector<double>& taps, long shift, std::size_t from,
             std::size_t to) {
    auto out = Eigen::Map<Eigen::VectorXf>(y.data() + from, static_cast<Eigen::Index>(to - from));
    out.setZero();
    for (std::size_t k = 0; k < taps.size(); ++k) {
        const long start = static_cast<long>(from) - static_cast<long>(k) + shift;
        out += static_cast<float>(taps[k]) *
               Eigen::Map<const Eigen::VectorXf>(x.data() + start, static_cast<Eigen::Index>(to - from));
    }
}

struct GridSoft {
    std::vector<float> llr;     // per slot, positive means bit 1, 0 erased
    std::vector<double> hh, g;  // per slot sums
    double meanAbsZ = 0.0;
};

// Per-slot least squares of the whitened residual on the whitened, delayed original.
GridSoft gridSoft(const Signal& rw, const Signal& phw, const Signal& ob, std::size_t from, std::size_t to,
                  const RobustGeometry& geo, std::size_t slots) {
    GridSoft out;
    out.llr.assign(slots, 0.0f);
    out.hh.assign(slots, 0.0);
    out.g.assign(slots, 0.0);
    std::vector<double> eo(slots, 0.0), rr(slots, 0.0), nv(slots, 0.0);
    const auto L = static_cast<std::size_t>(geo.slot), half = static_cast<std::size_t>(geo.fade / 2),
               d = static_cast<std::size_t>(geo.delay);
    from = std::max(from, d);
    for (std::size_t k = 0; k < slots; ++k) {
        const std::size_t s = k * L + half + 1, e = (k + 1) * L - half;
        const std::size_t a = std::max(s, from), b = std::min(e, to);
        if (b <= a || 2 * (b - a) < e - s) continue;  // mostly outside the suspect: erased
        double g = 0, hh = 0, r2 = 0, en = 0;
        for (std::size_t n = a; n < b; ++n) {
            const double p = phw[n - d], r = rw[n];
            g += p * p;
            hh += r * p;
            r2 += r * r;
            en += static_cast<double>(ob[n]) * ob[n];
        }
        out.g[k] = g;
        out.hh[k] = hh;
        rr[k] = r2;
        eo[k] = en;
        nv[k] = static_cast<double>(b - a);
    }
    std::vector<double> energies;
    for (const double en : eo)
        if (en > 0) energies.push_back(en);
    if (energies.empty()) return out;
    std::nth_element(energies.begin(), energies.begin() + static_cast<long>(energies.size() / 2),
                     energies.end());
    const double quiet = 1e-4 * energies[energies.size() / 2];
    double zsum = 0.0;
    std::size_t zcount = 0;
    for (std::size_t k = 0; k < slots; ++k) {
        if (nv[k] < 2 || eo[k] <= quiet || out.g[k] <= 1e-20) {  // silent in the original: erased
            out.g[k] = out.hh[k] = 0.0;
            continue;
        }
        const double a = out.hh[k] / out.g[k];
        const double s2 = std::max(rr[k] - a * out.hh[k], 1e-30) / (nv[k] - 1);
        const double var = s2 / out.g[k];
        out.llr[k] = static_cast<float>(std::clamp(-2.0 * geo.alpha * a / var, -50.0, 50.0));
        zsum += std::abs(a) / std::sqrt(var);
        ++zcount;
    }
    out.meanAbsZ = zcount ? zsum / static_cast<double>(zcount) : 0.0;
    return out;
}

}  // namespace

RobustFoundStrength foundStrengthOf(RobustStrength strength) {
    return strength == RobustStrength::Dense ? RobustFoundStrength::Dense : RobustFoundStrength::GentleOrNormal;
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

Result<RobustSearch> robustSearch(const RobustAudio& marked, const RobustAudio& original) {
    for (const RobustAudio* a : {&marked, &original}) {
        if (a->channels < 1 || a->channels > 2 || a->rate <= 0)
            return fail("the audio must be mono or stereo PCM");
    }
    const auto rate = static_cast<double>(original.rate);
    RobustDiagnostics diag;
    const auto notFound = [&diag] { return RobustSearch{std::nullopt, diag}; };

    Signal o = midOf(original);
    Signal w = midOf(marked);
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

    // The suspect on the original's time axis; [lo, hi) is where it has samples.
    const auto no = static_cast<long>(o.size()), nw = static_cast<long>(w.size());
    const long lo = std::max(0L, -*lag), hi = std::min(no, nw - *lag);
    Signal wa(o.size(), 0.0f);
    for (long n = lo; n < hi; ++n) wa[static_cast<std::size_t>(n)] = w[static_cast<std::size_t>(n + *lag)];
    Signal().swap(w);

    bandLimit({&o, &wa}, rate, kBandLow, std::min(kBandHigh, 0.45 * rate));

    // Filter edges ring at the suspect's ends; keep away from them.
    const long edge = std::max<long>(2 * (kLpcOrder + kChannelTaps), std::lround(512.0 * rate / 44100.0));
    const long vlo = lo + edge, vhi = hi - edge;
    if (vhi - vlo < 4L * normal.slot) return notFound();
    const auto from = static_cast<std::size_t>(vlo), to = static_cast<std::size_t>(vhi);

    // Channel fit: wa[n] ~ sum_j h[j] o[n - j], j = -J..J (gain, sub-sample delay, equalisation).
    const int taps = 2 * kChannelTaps + 1;
    std::vector<double> ac(taps);
    for (int k = 0; k < taps; ++k) ac[static_cast<std::size_t>(k)] = dotLag(o, o, from, to, k);
    Eigen::VectorXd cross(taps);
    for (int j = -kChannelTaps; j <= kChannelTaps; ++j) cross(j + kChannelTaps) = dotLag(wa, o, from, to, j);
    const Eigen::VectorXd h = solveToeplitz(ac, cross);
    diag.gain = h.sum();

    // Residual r = wa - h * o, kept in wa; ph = h * o.
    Signal ph(o.size(), 0.0f);
    firInto(ph, o, std::vector<double>(h.data(), h.data() + taps), kChannelTaps, from, to);
    double energy = 0.0, rest = 0.0;
    for (std::size_t n = from; n < to; ++n) {
        energy += static_cast<double>(wa[n]) * wa[n];
        wa[n] -= ph[n];
        rest += static_cast<double>(wa[n]) * wa[n];
    }
    std::fill(wa.begin(), wa.begin() + vlo, 0.0f);
    std::fill(wa.begin() + vhi, wa.end(), 0.0f);
    diag.fit = energy > 0 ? std::max(0.0, 1.0 - rest / energy) : 0.0;

    // Whiten the residual (mostly codec noise) and the reference with the residual's LPC filter.
    std::vector<double> rac(kLpcOrder + 1);
    for (int k = 0; k <= kLpcOrder; ++k) rac[static_cast<std::size_t>(k)] = dotLag(wa, wa, from, to, k);
    rac[0] *= 1.0 + 1e-6;
    Eigen::VectorXd rhs(kLpcOrder);
    for (int k = 0; k < kLpcOrder; ++k) rhs(k) = -rac[static_cast<std::size_t>(k + 1)];
    const Eigen::VectorXd lpc = solveToeplitz(std::vector<double>(rac.begin(), rac.end() - 1), rhs);
    std::vector<double> whitener{1.0};
    whitener.insert(whitener.end(), lpc.data(), lpc.data() + kLpcOrder);
    const std::size_t wfrom = from + kLpcOrder;
    Signal rw(o.size(), 0.0f), phw(o.size(), 0.0f);
    firInto(rw, wa, whitener, 0, wfrom, to);
    Signal().swap(wa);
    firInto(phw, ph, whitener, 0, wfrom, to);
    Signal().swap(ph);

    const GridSoft wide =
        gridSoft(rw, phw, o, wfrom, to, normal, o.size() / static_cast<std::size_t>(normal.slot));
    const GridSoft narrow =
        gridSoft(rw, phw, o, wfrom, to, dense, o.size() / static_cast<std::size_t>(dense.slot));
    // The same statistic at three times the delay, where no echo was put, is the floor that codec noise
    // correlated with the host gives: the strength is measured against it.
    RobustGeometry offLag = normal;
    offLag.delay *= 3;
    const double floor =
        gridSoft(rw, phw, o, wfrom, to, offLag, o.size() / static_cast<std::size_t>(normal.slot)).meanAbsZ;
    diag.strength = floor > 0 ? std::max(wide.meanAbsZ, narrow.meanAbsZ) / floor : 0.0;

    RobustDetection out;
    out.diagnostics = diag;
    if (auto p = decodeRobustSlots(wide.llr)) {
        out.strength = RobustFoundStrength::GentleOrNormal;
        out.payload = std::move(*p);
        return RobustSearch{std::move(out), diag};
    }
    if (auto p = decodeRobustSlots(narrow.llr)) {
        out.strength = RobustFoundStrength::Dense;
        out.payload = std::move(*p);
        return RobustSearch{std::move(out), diag};
    }
    return notFound();
}

}  // namespace sonavell
