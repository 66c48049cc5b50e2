#include "watermark/robust/RobustDetect.h"

#include <fftw3.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "watermark/robust/RobustAxis.h"
#include "watermark/robust/RobustFineMap.h"
#include "watermark/robust/RobustPlaces.h"
#include "watermark/robust/RobustTimeMap.h"
#include "watermark/robust/VectorFloats.h"
#include "watermark/shared/FftwOwners.h"
#include "watermark/shared/Resampler.h"

namespace sonavell {

namespace {

using Signal = BigVector<float>;

constexpr int kChannelTaps = 8;            // channel FIR taps before lag 0
constexpr double kChannelTapsAfter = 128;  // and after it, at 44.1 kHz
constexpr double kFitSeconds = 4.0;        // stretch of one channel fit
constexpr int kLpcOrder = 32;
// Both signals are band-limited, so the normal equations of the channel fit and of the whitener are close
// to singular outside the band: unloaded, their solutions grow huge, cancelling coefficients there, and
// float filtering with them buries the echo in rounding noise. A white floor this far below the signal's
// power keeps them tame (measured: raw bit errors fall by a third after a codec and by half after a
// high-pass).
constexpr double kChannelFloor = 1e-3;
constexpr double kWhitenerFloor = 1e-2;
constexpr double kBandLow = 150.0;
constexpr double kBandHigh = 10000.0;  // a 64 kbit/s encode keeps nothing above 11 kHz

// Work in blocks that stay in cache: every statistic below is a sum over [from, to) taken block by block.
constexpr std::size_t kBlock = 4096;

// The sum of v's lanes as Eigen adds a packet's: (0 + 2) + (1 + 3).
float lanesSum(Floats4 v) { return (v[0] + v[2]) + (v[1] + v[3]); }

// sum over n in [0, len) of x[n] * y[n - k] for the four lags k = k0 .. k0 + 3, each summed in the order
// Eigen's dot product takes: two running packets, joined, then the packet left over and the tail.
void dots4(const float* x, const float* y, long k0, std::size_t len, float* out) {
    const std::size_t end2 = len / 8 * 8, end = len / 4 * 4;
    if (end == 0) {
        for (int j = 0; j < 4; ++j) {
            const float* b = y - k0 - j;
            float r = x[0] * b[0];
            for (std::size_t i = 1; i < len; ++i) r += x[i] * b[i];
            out[j] = r;
        }
        return;
    }
    const float* b0 = y - k0;
    const float* b1 = b0 - 1;
    const float* b2 = b0 - 2;
    const float* b3 = b0 - 3;
    Floats4 r[4] = {};
    if (end == 4) {
        const Floats4 xa = load4(x);
        r[0] = xa * load4(b0);
        r[1] = xa * load4(b1);
        r[2] = xa * load4(b2);
        r[3] = xa * load4(b3);
    } else {
        const Floats4 xa = load4(x), xb = load4(x + 4);
        Floats4 s0 = xa * load4(b0), s1 = xa * load4(b1), s2 = xa * load4(b2), s3 = xa * load4(b3);
        Floats4 t0 = xb * load4(b0 + 4), t1 = xb * load4(b1 + 4), t2 = xb * load4(b2 + 4),
                t3 = xb * load4(b3 + 4);
        for (std::size_t i = 8; i < end2; i += 8) {
            const Floats4 xc = load4(x + i), xd = load4(x + i + 4);
            s0 += xc * load4(b0 + i);
            s1 += xc * load4(b1 + i);
            s2 += xc * load4(b2 + i);
            s3 += xc * load4(b3 + i);
            t0 += xd * load4(b0 + i + 4);
            t1 += xd * load4(b1 + i + 4);
            t2 += xd * load4(b2 + i + 4);
            t3 += xd * load4(b3 + i + 4);
        }
        r[0] = s0 + t0;
        r[1] = s1 + t1;
        r[2] = s2 + t2;
        r[3] = s3 + t3;
        if (end > end2) {
            const Floats4 xe = load4(x + end2);
            r[0] += xe * load4(b0 + end2);
            r[1] += xe * load4(b1 + end2);
            r[2] += xe * load4(b2 + end2);
            r[3] += xe * load4(b3 + end2);
        }
    }
    const float* bs[4] = {b0, b1, b2, b3};
    for (int j = 0; j < 4; ++j) {
        float s = lanesSum(r[j]);
        for (std::size_t i = end; i < len; ++i) s += x[i] * bs[j][i];
        out[j] = s;
    }
}

// out[k - kFrom] += sum over n in [from, to) of a[n] * b[n - k], k = kFrom..kTo. Four lags at a time share
// the loads of a; each sum is the same as Eigen's dot product of the block gives.
void addLagDots(const float* a, const float* b, std::size_t from, std::size_t to, int kFrom, int kTo,
                double* out) {
    for (std::size_t s = from; s < to; s += kBlock) {
        const std::size_t len = std::min(kBlock, to - s);
        int k = kFrom;
        float four[4] = {};
        for (; k + 3 <= kTo; k += 4) {
            dots4(a + s, b + s, k, len, four);
            for (int j = 0; j < 4; ++j) out[k + j - kFrom] += static_cast<double>(four[j]);
        }
        const Eigen::Map<const Eigen::VectorXf> x(a + s, static_cast<Eigen::Index>(len));
        for (; k <= kTo; ++k) {
            const Eigen::Map<const Eigen::VectorXf> y(b + static_cast<long>(s) - k,
                                                      static_cast<Eigen::Index>(len));
            out[k - kFrom] += static_cast<double>(x.dot(y));
        }
    }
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
        fft_ = RealFft(n_);
        float* time = fft_.time();
        fftwf_complex* freq = fft_.bins();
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
        fft_.inverse();
        for (std::size_t m = 0; m < n_; ++m) {
            const std::size_t dist = std::min(m, n_ - m);
            const double w = dist > half_
                                 ? 0.0
                                 : 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(dist) /
                                                        static_cast<double>(half_ + 1));
            time[m] = static_cast<float>(time[m] * w);
        }
        fft_.forward();
        response_.resize(bins);
        for (std::size_t i = 0; i < bins; ++i) response_[i] = freq[i][0] / static_cast<float>(n_);
    }

    // How far the response reaches on either side.
    std::size_t half() const { return half_; }

    // Filters x in place, zero outside it; safe to call from several threads at once.
    void apply(std::vector<float>& x) const {
        const std::size_t len = x.size(), hop = n_ - 2 * half_, bins = n_ / 2 + 1;
        FftwFloatBuffer buf(fftwf_alloc_real(n_));
        FftwComplexBuffer freq(fftwf_alloc_complex(bins));
        std::vector<float> carry(half_, 0.0f);  // the input just before the block, already overwritten
        const auto input = [&](std::size_t i) { return i < len ? x[i] : 0.0f; };
        for (std::size_t s = 0; s < len; s += hop) {
            std::copy(carry.begin(), carry.end(), buf.get());
            for (std::size_t j = 0; j < hop + half_; ++j) buf[half_ + j] = input(s + j);
            for (std::size_t j = 0; j < half_; ++j) carry[j] = input(s + hop - half_ + j);
            fft_.forward(buf.get(), freq.get());
            for (std::size_t i = 0; i < bins; ++i) {
                freq[i][0] *= response_[i];
                freq[i][1] *= response_[i];
            }
            fft_.inverse(freq.get(), buf.get());
            const std::size_t count = std::min(hop, len - s);
            std::copy(buf.get() + half_, buf.get() + half_ + count, x.begin() + static_cast<long>(s));
        }
    }

private:
    std::size_t n_ = 0, half_ = 0;
    RealFft fft_;
    std::vector<float> response_;
};

// Symmetric Toeplitz system R a = rhs with R(i, j) = ac[|i - j|], its diagonal raised by `floor` of itself.
Eigen::VectorXd solveToeplitz(const std::vector<double>& ac, const Eigen::VectorXd& rhs, double floor) {
    const auto m = rhs.size();
    Eigen::MatrixXd r(m, m);
    for (Eigen::Index i = 0; i < m; ++i)
        for (Eigen::Index j = 0; j < m; ++j) r(i, j) = ac[static_cast<std::size_t>(std::abs(i - j))];
    r.diagonal().array() *= 1.0 + floor;
    r.diagonal().array() += 1e-30;
    return r.ldlt().solve(rhs);
}

// y[i] = sum_k taps[k] x[i - k] for i in [0, count); x[-(taps - 1)] onwards is read. Sixteen outputs stay
// in registers through all the taps, each summed from 0 in the order of the taps.
void firBlock(float* y, const float* x, const std::vector<float>& taps, std::size_t count) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Floats4 a0{}, a1{}, a2{}, a3{};
        for (std::size_t k = 0; k < taps.size(); ++k) {
            const float* p = x + i - k;
            const float t = taps[k];
            a0 += t * load4(p);
            a1 += t * load4(p + 4);
            a2 += t * load4(p + 8);
            a3 += t * load4(p + 12);
        }
        store4(y + i, a0);
        store4(y + i + 4, a1);
        store4(y + i + 8, a2);
        store4(y + i + 12, a3);
    }
    for (; i < count; ++i) {
        float a = 0.0f;
        for (std::size_t k = 0; k < taps.size(); ++k) a += taps[k] * x[i - k];
        y[i] = a;
    }
}

// Per-slot least squares of the whitened residual on the whitened, delayed original. Stretches come in the
// original's order, so a slot is summed up once a stretch starts past it: only its few figures are kept,
// not its sums (an hour holds 600 000 dense slots).
class SlotSums {
public:
    SlotSums(const RobustGeometry& geometry, std::size_t slots)
        : geo_(geometry), eo_(slots, 0.0), llr_(slots, 0.0f), z_(slots, 0.0f), state_(slots, 0) {}

    // Adds the samples n in [a, b): rw[n - rwBase] is the whitened residual, phw[n - phwBase] the whitened
    // reference (from a - delay on), ob[n - obBase] the band-limited original. Calls come in order of a.
    // mask[n - obBase], when given, is 0 where the suspect has no samples: those are left out.
    void add(const float* rw, const float* phw, const float* ob, std::size_t rwBase, std::size_t phwBase,
             std::size_t obBase, std::size_t a, std::size_t b, const float* mask = nullptr) {
        close(a);
        const auto L = static_cast<std::size_t>(geo_.slot), half = static_cast<std::size_t>(geo_.fade / 2),
                   d = static_cast<std::size_t>(geo_.delay);
        for (std::size_t k = a / L; k < eo_.size() && k * L < b; ++k) {
            const std::size_t s = std::max(k * L + half + 1, a), e = std::min((k + 1) * L - half, b);
            if (e <= s) continue;
            double gg = 0, h = 0, r2 = 0, en = 0, used = 0;
            for (std::size_t n = s; n < e; ++n) {
                if (mask && mask[n - obBase] == 0.0f) continue;
                used += 1.0;
                const double p = phw[n - d - phwBase], r = rw[n - rwBase];
                gg += p * p;
                h += r * p;
                r2 += r * r;
                en += static_cast<double>(ob[n - obBase]) * ob[n - obBase];
            }
            Partial& sum = partial(k);
            sum.g += gg;
            sum.hh += h;
            sum.rr += r2;
            sum.eo += en;
            sum.nv += used;
        }
    }

    // Soft values (positive means bit 1, 0 erased) and the mean |z| of the slots used. A slot mostly outside
    // the suspect, or silent in the original, is erased.
    std::pair<std::vector<float>, double> soft() {
        close(std::numeric_limits<std::size_t>::max());
        std::vector<double> energies;
        for (std::size_t k = 0; k < eo_.size(); ++k)
            if ((state_[k] & kCovered) && eo_[k] > 0) energies.push_back(eo_[k]);
        std::vector<float> llr = std::move(llr_);
        if (energies.empty()) {
            std::fill(llr.begin(), llr.end(), 0.0f);
            return {std::move(llr), 0.0};
        }
        std::nth_element(energies.begin(), energies.begin() + static_cast<long>(energies.size() / 2),
                         energies.end());
        const double quiet = 1e-4 * energies[energies.size() / 2];
        double zsum = 0.0;
        std::size_t zcount = 0;
        for (std::size_t k = 0; k < llr.size(); ++k) {
            if (!(state_[k] & kUsable) || eo_[k] <= quiet) {
                llr[k] = 0.0f;
                continue;
            }
            zsum += z_[k];
            ++zcount;
        }
        return {std::move(llr), zcount ? zsum / static_cast<double>(zcount) : 0.0};
    }

private:
    struct Partial {
        double g = 0, hh = 0, rr = 0, eo = 0, nv = 0;
    };
    static constexpr std::uint8_t kCovered = 1, kUsable = 2;

    Partial& partial(std::size_t k) {
        if (open_.empty()) openFrom_ = k;
        while (openFrom_ + open_.size() <= k) open_.emplace_back();
        return open_[k - openFrom_];
    }

    // Sums up the slots that end at or before n.
    void close(std::size_t n) {
        const auto L = static_cast<std::size_t>(geo_.slot);
        while (!open_.empty() && (openFrom_ + 1) * L <= n) {
            finish(openFrom_, open_.front());
            open_.pop_front();
            ++openFrom_;
        }
    }

    void finish(std::size_t k, const Partial& p) {
        const auto interior = static_cast<double>(geo_.slot) - 2.0 * static_cast<double>(geo_.fade / 2) - 1.0;
        eo_[k] = p.eo;
        if (2.0 * p.nv < interior) return;
        state_[k] = kCovered;
        if (p.nv < 2 || p.g <= 1e-20) return;
        const double a = p.hh / p.g;
        const double s2 = std::max(p.rr - a * p.hh, 1e-30) / (p.nv - 1);
        const double var = s2 / p.g;
        llr_[k] = static_cast<float>(std::clamp(-2.0 * geo_.alpha * a / var, -50.0, 50.0));
        z_[k] = static_cast<float>(std::abs(a) / std::sqrt(var));
        state_[k] |= kUsable;
    }

    RobustGeometry geo_;
    std::vector<double> eo_;      // energy of the band-limited original, for the silence threshold
    std::vector<float> llr_, z_;  // where usable
    std::vector<std::uint8_t> state_;
    std::size_t openFrom_ = 0;  // the first slot still open
    std::deque<Partial> open_;
};

struct AxisOutcome {
    std::optional<std::pair<TypedPayload, RobustFoundStrength>> found;
    std::vector<float> wideSoft, denseSoft;
};

// A straight map that holds the copy with a channel fit explaining this share of it is the copy's only
// place: no other map is read (measured: 0.96 to 0.99 after codecs down to 64 kbit/s, a high-pass, a bass
// shelf, a change of speed).
constexpr double kStraightFit = 0.8;

// Threads that move short runs onto the original's axis.
constexpr std::size_t kMoveThreads = 4;

// Stretches worked out at once in a detection, each on two threads.
constexpr std::size_t kConcurrentStretches = 2;

// Pitch shifts searched for, in cents either way.
constexpr double kMaxPitchCents = 200.0;

struct FineAxis {
    std::optional<RobustSampleStore> wa;
    std::vector<std::pair<long, long>> spans, covered;
};

// The runs moved onto the original's axis, in the original's order. Between them the original itself at
// the copy's gain stands in: the band filter then sees no jumps at the runs' ends, and `covered` leaves it
// out of every sum.
Result<FineAxis> fineOnAxis(const RobustSamples& w, const RobustSamples& o, const RobustFineMap& fine,
                            int rate, bool onDisk, const TaskControl& control) {
    auto store = RobustSampleStore::make(onDisk);
    if (!store) return store.failure();
    FineAxis out;
    out.wa = std::move(*store);
    RobustSampleStore& wa = *out.wa;
    const auto no = static_cast<long>(o.size()), nw = static_cast<long>(w.size());
    const double scale = fine.scale;
    std::vector<RobustFineRun> runs = fine.runs;
    std::sort(runs.begin(), runs.end(), [scale](const auto& x, const auto& y) {
        return x.originalOf(x.suspectFrom, scale) < y.originalOf(y.suspectFrom, scale);
    });
    std::vector<float> piece;
    const auto at = [&wa] { return static_cast<long>(wa.size()); };
    const auto fill = [&](long to) {
        while (at() < to) {
            const long take = std::min<long>(to - at(), 1L << 14);
            piece.resize(static_cast<std::size_t>(take));
            o.read(static_cast<std::size_t>(at()), piece);
            for (float& v : piece) v *= static_cast<float>(fine.gain);
            wa.append(piece);
        }
    };
    // Where each run goes: after what the runs before it wrote, so a stretch placed twice is written once.
    struct Placed {
        long oFrom = 0, oTo = 0;
        const RobustFineRun* run = nullptr;
    };
    std::vector<Placed> placed;
    for (long end = 0; const RobustFineRun& r : runs) {
        const long oFrom = std::max(end, static_cast<long>(std::ceil(r.originalOf(r.suspectFrom, scale))));
        const long oTo = std::min(no, static_cast<long>(std::floor(r.originalOf(r.suspectTo, scale))));
        if (oTo - oFrom < 64) continue;
        placed.push_back({oFrom, oTo, &r});
        end = oTo;
    }
    // The runs are interpolated a batch at a time on several threads, then written in order.
    constexpr std::size_t kBatch = 64;
    std::vector<std::vector<float>> pieces(kBatch);
    for (std::size_t first = 0; first < placed.size(); first += kBatch) {
        if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
        const std::size_t count = std::min(kBatch, placed.size() - first);
        {
            std::atomic<std::size_t> next{0};
            const auto work = [&] {
                std::vector<float> raw;
                for (std::size_t i = next++; i < count; i = next++) {
                    const Placed& p = placed[first + i];
                    const RobustFineRun& r = *p.run;
                    const long a = std::max(0L, static_cast<long>(std::floor(r.suspectFrom)) - 20);
                    const long b = std::min(nw, static_cast<long>(std::ceil(r.suspectTo)) + 20);
                    raw.resize(static_cast<std::size_t>(b - a));
                    w.read(static_cast<std::size_t>(a), raw);
                    std::vector<float>& moved = pieces[i];
                    moved.resize(static_cast<std::size_t>(p.oTo - p.oFrom));
                    for (long m = p.oFrom; m < p.oTo; ++m)
                        moved[static_cast<std::size_t>(m - p.oFrom)] =
                            robustInterpolate(raw, a, (static_cast<double>(m) - r.offset) / scale);
                }
            };
            std::vector<std::jthread> helpers;
            for (std::size_t k = 1; k < kMoveThreads; ++k) helpers.emplace_back(work);
            work();
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Placed& p = placed[first + i];
            fill(p.oFrom);
            wa.append(pieces[i]);
            out.covered.emplace_back(p.oFrom, p.oTo);
        }
    }
    fill(no);
    if (Status st = wa.finish(); !st) return st.failure();
    // Spans: the covered runs with gaps under a second joined.
    const long join = rate;
    for (const auto& c : out.covered) {
        if (!out.spans.empty() && c.first - out.spans.back().second < join) {
            out.spans.back().second = c.second;
        } else {
            out.spans.push_back(c);
        }
    }
    return out;
}

// What every stretch of a detection on the original's axis shares: both signals, where the suspect
// covers them, the band filter, and the channel fit's and whitener's reach.
struct AxisInput {
    const RobustSamples& o;
    const RobustSamples& wa;
    const std::vector<std::pair<long, long>>* covered;
    long no;
    const BandFilter& band;
    // The channel fit's taps: a few before lag 0 (sub-sample delay, a resampler's filter), more after it
    // (a filter that bends the phase, as an IIR high-pass or a bass shelf do, rings on).
    int before, after, taps;
    long back;   // the off-lag statistic's delay
    long order;  // the whitener's
    // What a stretch reads of either signal beyond its ends (the channel fit's taps, the whitener, the
    // off-lag delay).
    long reach;
    long margin;  // the band filter's reach
};

// One stretch [a, b) of the original's axis with what is worked out for it alone: its channel fit,
// residual and whitener, so that several stretches can be worked out at once.
struct Stretch {
    long a = 0, b = 0, base = 0, p0 = 0;
    std::vector<float> ph, phw, res, rw, hk;
    std::vector<float> ob, wb;        // both signals band-limited on the stretch's window, from `base` on
    std::vector<float> mk, obm, wbm;  // where the suspect covers them, and both masked so

    void work(const AxisInput& in) {
        readBandLimited(in);
        if (in.covered) maskUncovered(in);
        fitChannel(in);
        subtractChannel(in);
        whiten(in);
    }

private:
    // Both signals are read and band-limited on the stretch and what the filter reaches around it: the
    // same as filtering them whole.
    void readBandLimited(const AxisInput& in) {
        hk.resize(static_cast<std::size_t>(in.taps));
        base = std::max(0L, a - in.reach - in.margin);
        const long end = b + in.reach + in.margin;
        ob.resize(static_cast<std::size_t>(end - base));
        wb.resize(ob.size());
        in.o.read(static_cast<std::size_t>(base), ob);
        in.wa.read(static_cast<std::size_t>(base), wb);
        const std::jthread other([&] { in.band.apply(ob); });
        in.band.apply(wb);
    }

    // Only the samples the suspect covers count: the fit's sums over them alone (its Toeplitz form is near
    // enough over runs much longer than the taps).
    void maskUncovered(const AxisInput& in) {
        const long end = b + in.reach + in.margin;
        mk.assign(ob.size(), 0.0f);
        auto it = std::upper_bound(in.covered->begin(), in.covered->end(), std::pair{base, in.no + 1});
        if (it != in.covered->begin()) --it;
        for (; it != in.covered->end() && it->first < end; ++it)
            for (long n = std::max(it->first, base); n < std::min(it->second, end); ++n)
                mk[static_cast<std::size_t>(n - base)] = 1.0f;
        obm.resize(ob.size());
        wbm.resize(ob.size());
        for (std::size_t i = 0; i < ob.size(); ++i) {
            obm[i] = ob[i] * mk[i];
            wbm[i] = wb[i] * mk[i];
        }
    }

    // wa[n] ~ sum_i h[i] o[n + before - i], by least squares on the stretch.
    void fitChannel(const AxisInput& in) {
        const int taps = in.taps;
        std::vector<double> ac(static_cast<std::size_t>(taps), 0.0),
            cross(static_cast<std::size_t>(taps), 0.0);
        const auto from = static_cast<std::size_t>(a - base), to = static_cast<std::size_t>(b - base);
        // The two sets of lag sums are independent: one on a thread of its own.
        {
            const float* x = in.covered ? obm.data() : ob.data();
            const float* y = in.covered ? wbm.data() : wb.data();
            const std::jthread other([&] { addLagDots(x, ob.data(), from, to, 0, taps - 1, ac.data()); });
            addLagDots(y, ob.data(), from, to, -in.before, in.after, cross.data());
        }
        const Eigen::VectorXd h = solveToeplitz(
            ac, Eigen::Map<const Eigen::VectorXd>(cross.data(), static_cast<Eigen::Index>(taps)),
            kChannelFloor);
        for (int k = 0; k < taps; ++k) hk[static_cast<std::size_t>(k)] = static_cast<float>(h(k));
    }

    // ph = h * o on [p0, b), and the residual wa - ph on [a, b) (zero where the suspect has no samples).
    void subtractChannel(const AxisInput& in) {
        p0 = a - in.back - 2 * in.order;
        ph.resize(static_cast<std::size_t>(b - p0));
        {
            // Each output is its own sum: the two halves on two threads give the same samples.
            const float* x = ob.data() + (p0 + in.before - base);
            const std::size_t half = ph.size() / 32 * 16;
            const std::jthread other([&] { firBlock(ph.data() + half, x + half, hk, ph.size() - half); });
            firBlock(ph.data(), x, hk, half);
        }
        res.resize(static_cast<std::size_t>(b - a));
        for (long n = a; n < b; ++n) {
            const auto i = static_cast<std::size_t>(n - base);
            res[static_cast<std::size_t>(n - a)] =
                in.covered && mk[i] == 0.0f
                    ? 0.0f
                    : wb[i] - static_cast<float>(static_cast<double>(ph[static_cast<std::size_t>(n - p0)]));
        }
    }

    // Whiten the residual (mostly codec noise) and the reference with the residual's LPC filter.
    void whiten(const AxisInput& in) {
        const long order = in.order;
        std::vector<double> rac(kLpcOrder + 1, 0.0);
        const auto len = static_cast<Eigen::Index>(res.size());
        for (int k = 0; k <= kLpcOrder; ++k)
            rac[static_cast<std::size_t>(k)] =
                static_cast<double>(Eigen::Map<const Eigen::VectorXf>(res.data() + k, len - k)
                                        .dot(Eigen::Map<const Eigen::VectorXf>(res.data(), len - k)));
        Eigen::VectorXd rhs(kLpcOrder);
        for (int k = 0; k < kLpcOrder; ++k) rhs(k) = -rac[static_cast<std::size_t>(k + 1)];
        const Eigen::VectorXd lpc =
            solveToeplitz(std::vector<double>(rac.begin(), rac.end() - 1), rhs, kWhitenerFloor);
        std::vector<float> whitener{1.0f};
        for (int k = 0; k < kLpcOrder; ++k) whitener.push_back(static_cast<float>(lpc(k)));

        rw.resize(res.size() - static_cast<std::size_t>(order));  // from a + order
        phw.resize(ph.size() - static_cast<std::size_t>(order));  // from p0 + order
        const std::jthread other([&] { firBlock(rw.data(), res.data() + order, whitener, rw.size()); });
        firBlock(phw.data(), ph.data() + order, whitener, phw.size());
    }
};

// What the stretches add up to, taken in the original's order as the slot sums need: the soft values per
// slot on both grids, the floor the same statistic gives off the echo's delay, and the channel's figures.
class AxisSums {
public:
    AxisSums(const RobustGeometry& normal, const RobustGeometry& dense, const RobustGeometry& offLag,
             std::size_t originalSize)
        : wide_(normal, originalSize / static_cast<std::size_t>(normal.slot)),
          narrow_(dense, originalSize / static_cast<std::size_t>(dense.slot)),
          floor_(offLag, originalSize / static_cast<std::size_t>(normal.slot)) {}

    void add(const Stretch& w, const AxisInput& in) {
        const long a = w.a, b = w.b, base = w.base, p0 = w.p0, order = in.order;
        const bool covered = in.covered != nullptr;
        for (long n = a; n < b; ++n) {
            if (covered && w.mk[static_cast<std::size_t>(n - base)] == 0.0f) continue;
            const float x = w.wb[static_cast<std::size_t>(n - base)];
            const auto p = static_cast<double>(w.ph[static_cast<std::size_t>(n - p0)]),
                       q = static_cast<double>(w.ob[static_cast<std::size_t>(n - base)]);
            const float r = w.res[static_cast<std::size_t>(n - a)];
            fitted_ += p * p;
            source_ += q * q;
            along_ += p * q;
            energy_ += static_cast<double>(x) * x;
            rest_ += static_cast<double>(r) * r;
        }
        const auto addTo = [&](SlotSums& sums) {
            sums.add(w.rw.data(), w.phw.data(), w.ob.data(), static_cast<std::size_t>(a + order),
                     static_cast<std::size_t>(p0 + order), static_cast<std::size_t>(base),
                     static_cast<std::size_t>(a + order), static_cast<std::size_t>(b),
                     covered ? w.mk.data() : nullptr);
        };
        // Three independent sets of sums: the slot grid's own on a thread of its own.
        const std::jthread other([&] { addTo(wide_); });
        addTo(narrow_);
        addTo(floor_);
    }

    // The channel's figures and the strength into `diag`; the outcome of decoding either grid.
    AxisOutcome finish(RobustDiagnostics& diag) {
        // The channel's gain in the band, signed by its polarity: the fit's response at 0 Hz says nothing
        // after a high-pass.
        diag.fit = energy_ > 0 ? std::max(0.0, 1.0 - rest_ / energy_) : 0.0;
        diag.gain = source_ > 0 ? std::copysign(std::sqrt(fitted_ / source_), along_) : 0.0;
        auto [wideLlr, wideZ] = wide_.soft();
        auto [narrowLlr, narrowZ] = narrow_.soft();
        const double floor = floor_.soft().second;
        diag.strength = floor > 0 ? std::max(wideZ, narrowZ) / floor : 0.0;
        AxisOutcome out;
        if (auto p = decodeRobustSlots(wideLlr)) {
            out.found = {std::move(*p), RobustFoundStrength::GentleOrNormal};
        } else if (auto q = decodeRobustSlots(narrowLlr)) {
            out.found = {std::move(*q), RobustFoundStrength::Dense};
        }
        out.wideSoft = std::move(wideLlr);
        out.denseSoft = std::move(narrowLlr);
        return out;
    }

private:
    SlotSums wide_, narrow_, floor_;
    double energy_ = 0.0, rest_ = 0.0, fitted_ = 0.0, source_ = 0.0, along_ = 0.0;
};

// Per-slot detection on the suspect moved onto the original's time axis (wa): a channel fit, residual and
// whitener per few seconds of each span, soft values per slot, fold and decode. covered: where wa holds the
// suspect (sorted, inside the spans) when only parts of the spans do; the rest is left out of every sum.
Result<AxisOutcome> detectOnAxis(const RobustSamples& o, const RobustSamples& wa,
                                 const std::vector<std::pair<long, long>>& spans,
                                 const std::vector<std::pair<long, long>>* covered, int sampleRate,
                                 const TaskControl& control, RobustDiagnostics& diag) {
    const auto rate = static_cast<double>(sampleRate);
    const RobustGeometry normal = robustGeometry(RobustStrength::Normal, sampleRate);
    const RobustGeometry dense = robustGeometry(RobustStrength::Dense, sampleRate);
    const auto no = static_cast<long>(o.size());
    const BandFilter band(rate, kBandLow, std::min(kBandHigh, 0.45 * rate));
    const int before = kChannelTaps;
    const int after =
        std::max(kChannelTaps, static_cast<int>(std::lround(kChannelTapsAfter * rate / 44100.0)));
    const int taps = before + after + 1;
    // The same statistic at three times the delay, where no echo was put, is the floor that codec noise
    // correlated with the host gives: the strength is measured against it.
    RobustGeometry offLag = normal;
    offLag.delay *= 3;
    const auto back = static_cast<long>(offLag.delay);
    const long order = kLpcOrder;
    const long reach = taps + back + 2 * order + 16;
    const AxisInput in{o,     wa,   covered, no,    band,  before,
                       after, taps, back,    order, reach, static_cast<long>(band.half())};
    // Filter edges ring at each span's ends; keep away from them.
    const long edge = std::max<long>(std::lround(512.0 * rate / 44100.0), reach);
    const auto fitLength = static_cast<long>(kFitSeconds * rate);

    AxisSums sums(normal, dense, offLag, o.size());
    std::vector<std::pair<long, long>> stretches;
    for (const auto& [oFrom, oTo] : spans) {
        const long vlo = oFrom + edge, vhi = std::min(oTo, no - taps) - edge;
        if (vhi - vlo < 4L * normal.slot) continue;
        const long parts =
            std::max(1L, std::lround(static_cast<double>(vhi - vlo) / static_cast<double>(fitLength)));
        for (long i = 0; i < parts; ++i)
            stretches.emplace_back(vlo + (vhi - vlo) * i / parts, vlo + (vhi - vlo) * (i + 1) / parts);
    }
    // kConcurrentStretches worked out at once (each on two threads), then added in order.
    std::vector<Stretch> batch(kConcurrentStretches);
    for (std::size_t i = 0; i < stretches.size(); i += kConcurrentStretches) {
        if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
        const std::size_t count = std::min(kConcurrentStretches, stretches.size() - i);
        {
            std::vector<std::jthread> workers;
            for (std::size_t j = 0; j < count; ++j) {
                batch[j].a = stretches[i + j].first;
                batch[j].b = stretches[i + j].second;
                workers.emplace_back([&, j] { batch[j].work(in); });
            }
        }
        for (std::size_t j = 0; j < count; ++j) sums.add(batch[j], in);
        control.report(0.6 + 0.35 * static_cast<double>(batch[count - 1].b) / static_cast<double>(no));
    }
    return sums.finish(diag);
}

// One search of a copy against its original, in stages: the straight line, the time map's places, short
// runs. Each stage reads the copy along its maps and keeps the best it saw; several maps may be read in
// turn, so progress never goes back.
class Search {
public:
    Search(const RobustSamples& w, const RobustSamples& o, int sampleRate, bool onDisk,
           const TaskControl& control, const RobustDiagnostics& diag)
        : w_(w),
          o_(o),
          sampleRate_(sampleRate),
          rate_(static_cast<double>(sampleRate)),
          onDisk_(onDisk),
          control_(control),
          normal_(robustGeometry(RobustStrength::Normal, sampleRate)),
          diag_(diag),
          search_{std::nullopt, diag, {}, {}} {
        inner_.cancel = control.cancel;
        inner_.progress = [this](double f) {
            reported_ = std::max(reported_, f);
            control_.report(reported_);
        };
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    Result<RobustSearch> run() {
        straight_ = robustStraightLine(w_, o_, sampleRate_);
        if (control_.cancelled()) return cancelled();
        if (straight_) {
            auto done = readStraight();
            if (!done) return done.failure();
            if (*done) return std::move(search_);
        }
        // The short runs at scale 1 need only the envelope's lines: they are placed on a thread of their
        // own while the lines are refined and their places read, and dropped if one of those reads.
        const RobustTimeMap map = robustTimeMap(w_, o_, sampleRate_, [this](const RobustTimeMap& m) {
            if (robustShortRunsWorthTrying(m, static_cast<double>(w_.size()), rate_))
                ahead_.emplace(w_, o_, sampleRate_, m.envelopeLines, 1.0, inner_);
        });
        if (control_.cancelled()) return cancelled();
        inner_.report(0.5);
        diag_.envelopeSeconds = map.envelopeSamples / rate_;
        auto found = readPlaces(map);
        if (!found) return found.failure();
        if (*found || !robustShortRunsWorthTrying(map, static_cast<double>(w_.size()), rate_)) {
            ahead_.reset();
            return std::move(search_);
        }
        if (Status st = readShortRuns(map); !st) return st.failure();
        return std::move(search_);
    }

private:
    static Error cancelled() { return fail(ErrorKind::Cancelled, "cancelled"); }

    void adopt(AxisOutcome&& axis, const RobustDiagnostics& d) {
        search_.diagnostics = d;
        if (axis.found) search_.found = RobustDetection{std::move(axis.found->first), axis.found->second, d};
        search_.wideSoft = std::move(axis.wideSoft);
        search_.denseSoft = std::move(axis.denseSoft);
    }

    // The suspect read along one map: moved onto the original's axis, then detected there.
    Result<AxisOutcome> readAlong(const RobustMap& stretches, RobustDiagnostics& into) {
        const auto longest =
            std::max_element(stretches.begin(), stretches.end(),
                             [](const auto& x, const auto& y) { return x.length() < y.length(); });
        into.lag = std::lround(longest->suspectFrom - longest->originalAt);
        const auto no = static_cast<long>(o_.size()), nw = static_cast<long>(w_.size());
        // One stretch at speed 1 is the suspect shifted: read through a view, not copied.
        if (const RobustMappedStretch& s = stretches.front(); stretches.size() == 1 && robustOnlyShifted(s)) {
            const long shift = std::lround(s.originalAt - s.suspectFrom);
            const long oFrom = std::max(0L, static_cast<long>(std::ceil(s.originalOf(s.suspectFrom))));
            const long oTo = std::min(no, static_cast<long>(std::floor(s.originalOf(s.suspectTo))));
            std::vector<std::pair<long, long>> spans;
            if (oTo - oFrom >= 4L * normal_.slot) spans.emplace_back(oFrom, oTo);
            const RobustShiftedSamples view(w_, shift, std::max(oFrom, shift), std::min(oTo, nw + shift),
                                            o_.size());
            inner_.report(0.6);
            return detectOnAxis(o_, view, spans, nullptr, sampleRate_, inner_, into);
        }
        auto wa = robustOntoAxis(w_, o_.size(), stretches, 4L * normal_.slot, onDisk_, control_);
        if (!wa) return wa.failure();
        if (control_.cancelled()) return cancelled();
        inner_.report(0.6);
        auto axis = detectOnAxis(o_, wa->samples, wa->spans, nullptr, sampleRate_, inner_, into);
        if (!axis) return axis.failure();
        if (Status st = wa->samples.status(); !st) return st.failure();
        return std::move(*axis);
    }

    // A copy that plays the whole original on one straight line (unmodified, re-encoded, filtered, or
    // faster or slower as a whole) is read on that line first: no time map, and no repeat of a looping
    // original to mistake for its own. True when that is all: it read, or the line holds most of the copy
    // and the channel fits it well, so the copy has no other place.
    Result<bool> readStraight() {
        RobustDiagnostics d = robustMapFigures({*straight_}, diag_, rate_);
        d.envelopeSeconds = d.mappedSeconds;
        auto axis = readAlong({*straight_}, d);
        if (!axis) return axis.failure();
        const bool straightReads = d.mappedSeconds >= 0.9 * diag_.suspectSeconds && d.fit >= kStraightFit;
        if (axis->found) d.readAt = 1;
        adopt(std::move(*axis), d);
        return search_.found.has_value() || straightReads;
    }

    // The time map's places in turn, the straight one not read twice; true when one reads. When none does,
    // the figures of the map that places most of the copy: it is this original's audio if any repeat is.
    Result<bool> readPlaces(const RobustTimeMap& map) {
        const std::vector<RobustMap> maps = robustPlacesToRead(map, straight_);
        const std::size_t places = maps.size() + (straight_ ? 1 : 0);
        double mostMapped = straight_ ? search_.diagnostics.mappedSeconds : -1.0;
        if (!straight_) {
            diag_ = robustMapFigures(map.stretches, diag_, rate_);
            search_.diagnostics = diag_;
        }
        for (std::size_t k = 0; k < maps.size(); ++k) {
            if (control_.cancelled()) return cancelled();
            RobustDiagnostics d = robustMapFigures(maps[k], diag_, rate_);
            d.places = places;
            auto axis = readAlong(maps[k], d);
            if (!axis) return axis.failure();
            if (axis->found) {
                d.readAt = k + 1 + (straight_ ? 1 : 0);
                adopt(std::move(*axis), d);
                return true;
            }
            if (d.mappedSeconds > mostMapped) {
                mostMapped = d.mappedSeconds;
                adopt(std::move(*axis), d);
            }
        }
        search_.diagnostics.places = places;
        diag_ = search_.diagnostics;
        return false;
    }

    // The copy follows the original by loudness but not on straight lines of the full-rate signal: a
    // tempo change or a pitch shift. Place it in short runs, at scale 1 (tempo), then at the scale the
    // pieces fit best (pitch).
    Status readShortRuns(const RobustTimeMap& map) {
        double scale = 1.0;
        const auto cents = [](double ratio) { return std::abs(1200.0 * std::log2(ratio)); };
        for (int attempt = 0; attempt < 2; ++attempt) {
            inner_.report(attempt == 0 ? 0.95 : 0.975);
            if (attempt == 1) {
                const auto [best, score] =
                    robustFineScale(w_, o_, sampleRate_, map.envelopeLines, kMaxPitchCents, inner_);
                if (control_.cancelled()) return cancelled();
                // Within a cent of scale 1 the runs are those just placed at it.
                if (cents(best) < 1.0) break;
                scale = best;
            }
            if (control_.cancelled()) return cancelled();
            RobustFineMap fine = fineMap(map.envelopeLines, scale);
            // A searched scale is good to a few cents; the runs' own pieces tell it closer.
            for (int refine = 0; attempt == 1 && refine < 3 && cents(fine.measuredScale / scale) > 0.3;
                 ++refine) {
                scale = fine.measuredScale;
                if (cents(scale) < 1.0) break;
                fine = robustFineMap(w_, o_, sampleRate_, map.envelopeLines, scale, inner_);
            }
            if (attempt == 1 && cents(scale) < 1.0) break;
            if (control_.cancelled()) return cancelled();
            if (fine.mappedSamples() < std::min(2.0 * rate_, 0.5 * static_cast<double>(w_.size()))) continue;
            auto moved = fineOnAxis(w_, o_, fine, sampleRate_, onDisk_, inner_);
            if (!moved) return moved.failure();
            RobustDiagnostics fineDiag = diag_;
            fineDiag.mappedSeconds = std::max(diag_.mappedSeconds, fine.mappedSamples() / rate_);
            fineDiag.runs = true;
            fineDiag.scale = scale;
            fineDiag.speed = robustEnvelopeSpeed(map);
            fineDiag.cuts = 0;
            fineDiag.lag = std::lround(fine.runs.front().suspectFrom -
                                       fine.runs.front().originalOf(fine.runs.front().suspectFrom, scale));
            auto axis =
                detectOnAxis(o_, *moved->wa, moved->spans, &moved->covered, sampleRate_, inner_, fineDiag);
            if (!axis) return axis.failure();
            if (Status st = moved->wa->status(); !st) return st.failure();
            // What maps in short runs is this original's audio whether or not a mark reads.
            diag_ = fineDiag;
            if (axis->found) {
                // Read in short runs, not at one of the straight maps' places.
                diag_.places = diag_.readAt = 1;
                adopt(std::move(*axis), diag_);
                break;
            }
            search_.diagnostics = diag_;
        }
        return {};
    }

    // The short runs of these lines at this scale: the ones placed ahead when they are those.
    RobustFineMap fineMap(const std::vector<RobustMappedStretch>& lines, double scale) {
        if (ahead_ && ahead_->serves(lines, scale)) {
            RobustFineMap fine = ahead_->take();
            ahead_.reset();
            return fine;
        }
        return robustFineMap(w_, o_, sampleRate_, lines, scale, inner_);
    }

    const RobustSamples& w_;
    const RobustSamples& o_;
    int sampleRate_;
    double rate_;
    bool onDisk_;
    const TaskControl& control_;
    RobustGeometry normal_;
    TaskControl inner_;
    double reported_ = 0.0;
    RobustDiagnostics diag_;
    RobustSearch search_;
    std::optional<RobustMappedStretch> straight_;
    std::optional<RobustFineMapAhead> ahead_;  // last: stopped before what it reads goes
};

}  // namespace

RobustFoundStrength foundStrengthOf(RobustStrength strength) {
    return strength == RobustStrength::Dense ? RobustFoundStrength::Dense
                                             : RobustFoundStrength::GentleOrNormal;
}

std::string_view foundStrengthName(RobustFoundStrength strength) {
    return strength == RobustFoundStrength::Dense ? "dense" : "gentle or normal";
}

double RobustDiagnostics::pitchCents() const { return 1200.0 * std::log2(scale); }

std::string RobustDiagnostics::mapping() const {
    char buf[120];
    std::snprintf(buf, sizeof buf, "mapped %.1f s of %.1f s, speed %.3f, %zu cut%s", mappedSeconds,
                  suspectSeconds, speed, cuts, cuts == 1 ? "" : "s");
    std::string out = buf;
    if (runs) {
        out += ", in short runs";
        if (std::abs(scale - 1.0) > 1e-6) {
            std::snprintf(buf, sizeof buf, ", pitch %+.0f cents", pitchCents());
            out += buf;
        }
    }
    if (places > 1) out += "; " + repeats();
    return out;
}

std::string RobustDiagnostics::repeats() const {
    if (places < 2) return "";
    static const char* const ordinals[] = {"1st", "2nd", "3rd"};
    const std::string at = readAt == 0   ? "none reads"
                           : readAt <= 3 ? std::string("read at the ") + ordinals[readAt - 1]
                                         : "read at the " + std::to_string(readAt) + "th";
    return std::to_string(places) + " places repeat this passage; " + at;
}

std::string RobustDiagnostics::figures() const {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  ", alignment lag %ld samples, channel gain %.2f, fit %.0f%%, mean soft-value strength %.2f "
                  "(about 1 means no echo)",
                  lag, gain, 100.0 * fit, strength);
    return mapping() + buf;
}

RobustFinding RobustDiagnostics::finding() const {
    // Almost nothing maps, not even by loudness: another recording. Whatever maps is this original's audio.
    if (littleMaps() && envelopeSeconds < 0.5 * suspectSeconds) return RobustFinding::WrongOriginal;
    // A copy equal to the original to float precision is the original itself (its strength figure is then
    // a ratio of rounding noise).
    if (strength < 1.5 || fit > 0.99999) return RobustFinding::Unmarked;
    return RobustFinding::Degraded;
}

bool RobustDiagnostics::littleMaps() const {
    return mappedSeconds < std::min(1.0, 0.5 * suspectSeconds) || mappedSeconds < 0.1 * suspectSeconds;
}

std::string RobustDiagnostics::line() const {
    const std::string out = figures();
    if (finding() != RobustFinding::WrongOriginal && littleMaps()) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      ": this original's audio by its loudness (%.1f s follow it) but not sample by sample "
                      "(tempo or pitch changed?), no readable mark",
                      envelopeSeconds);
        return out + buf;
    }
    switch (finding()) {
        case RobustFinding::WrongOriginal:
            return out + ": the marked file does not match this original";
        case RobustFinding::Unmarked:
            return out +
                   ": this original's audio, no readable mark (no robust echo in it, it looks unmarked)";
        case RobustFinding::Degraded:
            break;
    }
    return out + ": this original's audio, no readable mark (an echo is there but too degraded to decode)";
}

Result<RobustDetection> robustDetect(const RobustAudio& marked, const RobustAudio& original) {
    auto search = robustSearch(marked, original);
    if (!search) return Error{search.error()};
    if (!search->found) return fail("no watermark found: " + search->diagnostics.line());
    return std::move(*search->found);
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

Result<RobustSearch> robustSearch(RobustSignal marked, RobustSignal original, const TaskControl& control) {
    if (marked.rate <= 0 || original.rate <= 0) return fail("the audio must be mono or stereo PCM");
    if (marked.rate != original.rate) {
        const double ratio = static_cast<double>(original.rate) / marked.rate;
        Signal r;
        r.reserve(static_cast<std::size_t>(static_cast<double>(marked.mid.size()) * ratio) + 1024);
        auto resampler = Resampler::make(1.0, ratio, 1, ResampleQuality::High);
        if (!resampler) return resampler.failure();
        const auto append = [&r](std::span<const float> p) { r.insert(r.end(), p.begin(), p.end()); };
        if (Status s = resampler->process(marked.mid, append); !s) return s.failure();
        if (Status s = resampler->finish(append); !s) return s.failure();
        marked.mid = std::move(r);
    }
    return robustSearch(RobustSpanSamples(marked.mid), RobustSpanSamples(original.mid), original.rate, false,
                        control);
}

Result<RobustSearch> robustSearch(const RobustSamples& w, const RobustSamples& o, int sampleRate, bool onDisk,
                                  const TaskControl& control) {
    if (sampleRate <= 0) return fail("the audio must be mono or stereo PCM");
    const RobustGeometry normal = robustGeometry(RobustStrength::Normal, sampleRate);
    RobustDiagnostics diag;
    diag.suspectSeconds = static_cast<double>(w.size()) / static_cast<double>(sampleRate);
    if (o.size() < 4 * static_cast<std::size_t>(normal.slot) ||
        w.size() < 4 * static_cast<std::size_t>(normal.slot))
        return RobustSearch{std::nullopt, diag, {}, {}};
    if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
    Search search(w, o, sampleRate, onDisk, control, diag);
    return search.run();
}

}  // namespace sonavell
