#include "watermark/robust/RobustTimeMap.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>

#include "watermark/robust/RobustMapChoice.h"
#include "watermark/robust/VectorFloats.h"
#include "watermark/shared/FftwOwners.h"
#include "watermark/shared/Resampler.h"

namespace sonavell {

namespace {

// Envelope matching: loudness frames at 200 per second, blocks of 3 s every second. A block follows the
// previous match of its track within +-0.2 s, or is searched for in the whole original.
constexpr double kFrameRate = 200.0;
constexpr std::size_t kBlockFrames = 600;
constexpr std::size_t kHopFrames = 200;
constexpr long kLocalFrames = 40;
constexpr double kMatchScore = 0.45;
// Where the original repeats a passage, a block matches each repeat about equally: up to this many
// placements nearly as good as the best are followed, and the chain that covers most of the copy wins.
constexpr std::size_t kRepeats = 4;
constexpr double kRepeatShare = 0.85;
// When more placements than that are as good, the envelope alone cannot tell (a loudness pattern that
// recurs all through): up to this many are checked on the full-rate signal.
constexpr std::size_t kCandidates = 48;
// Speeds a copy may play at against the original.
constexpr double kMinSpeed = 0.75, kMaxSpeed = 1.34;
// Threads that refine the chains, each placing pieces of its own: as many as the cores, 2 to 8 (each
// chain's result is its own, so the map does not depend on how many).
std::size_t refineThreads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8); }
// Refinement: pieces of 0.3 s every 0.5 s, searched +-60 ms around the envelope's line.
constexpr double kPieceSeconds = 0.15, kProbeSeconds = 0.5, kSearchSeconds = 0.06;
constexpr double kPieceScore = 0.3;
// Where the envelope's line is only a first guess (its speed is refined), pieces are searched for wider.
constexpr double kWideSearchSeconds = 0.15;

// Log loudness of the first difference per frame, less its mean over +-0.5 s: what the ear tracks as
// rhythm, indifferent to gain, equalisation and a codec's band limit.
std::vector<float> envelope(const RobustSamples& x, std::size_t hop) {
    const std::size_t frames = x.size() / hop;
    std::vector<double> e(frames);
    double total = 0.0;
    // Read in pieces of whole frames; `previous` is the sample before the piece.
    const std::size_t perPiece = std::max<std::size_t>(1, (std::size_t{1} << 16) / hop);
    std::vector<float> piece(perPiece * hop);
    float previous = 0.0f;
    for (std::size_t f0 = 0; f0 < frames; f0 += perPiece) {
        const std::size_t count = std::min(perPiece, frames - f0);
        x.read(f0 * hop, std::span<float>(piece.data(), count * hop));
        for (std::size_t f = 0; f < count; ++f) {
            double s = 0.0;
            for (std::size_t n = f * hop; n < (f + 1) * hop; ++n) {
                const double d = static_cast<double>(piece[n]) - (n ? piece[n - 1] : previous);
                s += d * d;
            }
            e[f0 + f] = s / static_cast<double>(hop);
            total += e[f0 + f];
        }
        previous = piece[count * hop - 1];
    }
    const double floor = 1e-5 * (frames ? total / static_cast<double>(frames) : 0.0) + 1e-20;
    for (double& v : e) v = std::log(v + floor);
    std::vector<double> prefix(frames + 1, 0.0);
    for (std::size_t f = 0; f < frames; ++f) prefix[f + 1] = prefix[f] + e[f];
    const std::size_t half = static_cast<std::size_t>(kFrameRate / 2);
    std::vector<float> out(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t a = f > half ? f - half : 0, b = std::min(frames, f + half + 1);
        out[f] = static_cast<float>(e[f] - (prefix[b] - prefix[a]) / static_cast<double>(b - a));
    }
    return out;
}

struct Match {
    double t = 0.0, p = 0.0;  // block start in the suspect and in the original, frames
    double score = 0.0;
};

// Normalised correlation of envelope blocks against the whole original envelope.
class EnvelopeSearch {
public:
    explicit EnvelopeSearch(const std::vector<float>& original) : o_(original) {
        prefix_.assign(o_.size() + 1, 0.0);
        prefix2_.assign(o_.size() + 1, 0.0);
        for (std::size_t i = 0; i < o_.size(); ++i) {
            prefix_[i + 1] = prefix_[i] + o_[i];
            prefix2_[i + 1] = prefix2_[i] + static_cast<double>(o_[i]) * o_[i];
        }
    }

    // Score of block b (zero mean, unit norm) at original frame p.
    double scoreAt(std::span<const float> b, std::size_t p) const {
        double num = 0.0;
        for (std::size_t j = 0; j < b.size(); ++j) num += static_cast<double>(b[j]) * o_[p + j];
        return num / windowNorm(p, b.size());
    }

    Match local(std::span<const float> b, double t, long predicted) const {
        Match best{t, 0.0, -1.0};
        const long last = static_cast<long>(o_.size()) - static_cast<long>(b.size());
        const long hi = std::min(last, predicted + kLocalFrames);
        long p = std::max(0L, predicted - kLocalFrames);
        // Four places at a time, each its own sum in the order scoreAt takes: the same scores.
        for (; p + 3 <= hi; p += 4) {
            Doubles2 lo{}, up{};
            const float* o = o_.data() + p;
            for (std::size_t j = 0; j < b.size(); ++j) {
                const auto bj = static_cast<double>(b[j]);
                lo += bj * Doubles2{o[j], o[j + 1]};
                up += bj * Doubles2{o[j + 2], o[j + 3]};
            }
            const double nums[4] = {lo[0], lo[1], up[0], up[1]};
            for (long i = 0; i < 4; ++i) {
                const double s = nums[i] / windowNorm(static_cast<std::size_t>(p + i), b.size());
                if (s > best.score) best = {t, static_cast<double>(p + i), s};
            }
        }
        for (; p <= hi; ++p) {
            const double s = scoreAt(b, static_cast<std::size_t>(p));
            if (s > best.score) best = {t, static_cast<double>(p), s};
        }
        return best;
    }

    // The best placements of block b in the whole original: the strongest, and others nearly as strong
    // at least half a block away from it and each other (a passage the original repeats), best first.
    std::vector<Match> global(std::span<const float> b, double t) {
        std::vector<Match> out;
        if (o_.size() < b.size()) return out;
        if (!fft_) plan(b.size());
        const std::size_t n = fft_.size();
        float* real = fft_.time();
        std::fill(real, real + n, 0.0f);
        std::copy(b.begin(), b.end(), real);
        fft_.forward();
        const std::size_t bins = n / 2 + 1;
        fftwf_complex* freq = fft_.bins();
        for (std::size_t i = 0; i < bins; ++i) {  // O times the conjugate of B
            const float re = spectrum_[i][0] * freq[i][0] + spectrum_[i][1] * freq[i][1];
            const float im = spectrum_[i][1] * freq[i][0] - spectrum_[i][0] * freq[i][1];
            freq[i][0] = re;
            freq[i][1] = im;
        }
        fft_.inverse();
        const double scale = 1.0 / static_cast<double>(n);
        const std::size_t count = o_.size() - b.size() + 1;
        scores_.resize(count);
        double best = -1.0;
        for (std::size_t p = 0; p < count; ++p) {
            scores_[p] = real[p] * scale / windowNorm(p, b.size());
            best = std::max(best, scores_[p]);
        }
        const double floor = std::max(kMatchScore, kRepeatShare * best);
        const auto apart = static_cast<double>(b.size() / 2);
        std::vector<Match> peaks;  // local maxima above the floor
        for (std::size_t p = 0; p < count; ++p) {
            const double v = scores_[p];
            if (v >= floor && (p == 0 || v >= scores_[p - 1]) && (p + 1 == count || v > scores_[p + 1]))
                peaks.push_back({t, static_cast<double>(p), v});
        }
        std::sort(peaks.begin(), peaks.end(),
                  [](const Match& x, const Match& y) { return x.score > y.score; });
        for (const Match& m : peaks) {
            if (out.size() >= kCandidates) break;
            if (std::none_of(out.begin(), out.end(),
                             [&](const Match& o) { return std::abs(o.p - m.p) < apart; }))
                out.push_back(m);
        }
        return out;
    }

private:
    double windowNorm(std::size_t p, std::size_t len) const {
        const double s1 = prefix_[p + len] - prefix_[p], s2 = prefix2_[p + len] - prefix2_[p];
        return std::sqrt(std::max(s2 - s1 * s1 / static_cast<double>(len), 1e-9));
    }

    void plan(std::size_t blockLen) {
        const std::size_t n = robustFastSize(o_.size() + blockLen), bins = n / 2 + 1;
        fft_ = RealFft(n);
        spectrum_.reset(fftwf_alloc_complex(bins));
        std::fill(fft_.time(), fft_.time() + n, 0.0f);
        std::copy(o_.begin(), o_.end(), fft_.time());
        fft_.forward();
        for (std::size_t i = 0; i < bins; ++i) {
            spectrum_[i][0] = fft_.bins()[i][0];
            spectrum_[i][1] = fft_.bins()[i][1];
        }
    }

    const std::vector<float>& o_;
    std::vector<double> prefix_, prefix2_;
    std::vector<double> scores_;
    RealFft fft_;
    FftwComplexBuffer spectrum_;
};

// A chain of block matches on one line p = a + b t.
struct Chain {
    std::vector<Match> members;
    double a = 0.0, b = 1.0;
    void fit() {
        if (members.size() < 2) {
            b = 1.0;
            a = members.front().p - members.front().t;
            return;
        }
        double st = 0, sp = 0, stt = 0, stp = 0;
        for (const Match& m : members) {
            st += m.t;
            sp += m.p;
            stt += m.t * m.t;
            stp += m.t * m.p;
        }
        const auto n = static_cast<double>(members.size());
        const double den = n * stt - st * st;
        b = den > 0 ? (n * stp - st * sp) / den : 1.0;
        a = (sp - b * st) / n;
    }
    // How far m lies from the chain's line, or nothing when it cannot belong to it.
    std::optional<double> distance(const Match& m) const {
        const Match& last = members.back();
        const double dt = m.t - last.t;
        if (dt <= 0) return std::nullopt;
        if (members.size() < 2) {  // the speed is not known yet
            const double slope = (m.p - last.p) / dt;
            if (slope < kMinSpeed || slope > kMaxSpeed) return std::nullopt;
            return std::abs(slope - 1.0) * dt;
        }
        const double d = std::abs(m.p - (a + b * m.t));
        if (d > 6.0 + 0.01 * dt) return std::nullopt;
        return d;
    }
};

// Block matches of the suspect's envelope in the original's, grouped into chains on straight lines.
// `verify` scores a block match on the full-rate signal (0 when it does not correlate), given a speed.
// The suspect's frames may be shorter or longer (suspectHop) so that its blocks keep pace with a copy that
// plays faster or slower; the chains come back in frames of `hop` either way.
std::vector<Chain> envelopeChains(const RobustSamples& suspect, const RobustSamples& original,
                                  std::size_t hop, std::size_t suspectHop,
                                  const std::function<double(const Match&, double)>& verify) {
    const std::vector<float> es = envelope(suspect, suspectHop), eo = envelope(original, hop);
    // Frames of suspectHop to frames of hop, block centres kept on each other.
    const double r = static_cast<double>(suspectHop) / static_cast<double>(hop);
    const auto common = [r](Match m) {
        m.t = m.t * r + static_cast<double>(kBlockFrames) / 2.0 * (r - 1.0);
        return m;
    };
    const std::size_t blockLen = std::min(kBlockFrames, eo.size());
    if (es.size() < kFrameRate || blockLen < kFrameRate) return {};
    const std::size_t len = std::min(blockLen, es.size());
    EnvelopeSearch search(eo);
    std::vector<Match> matches;
    std::vector<float> b(len);
    const std::size_t blocks = (es.size() - len) / kHopFrames + 1;
    const std::size_t globalBudget = std::max<std::size_t>(200, blocks / 4);
    std::size_t globals = 0;
    // Each placement followed from block to block along its own line; a fresh search of the whole original
    // where none follows, and now and then anyway, so that a jump into a repeat is seen too.
    struct Track {
        Match last;
        double slope = 1.0;
        std::size_t misses = 0;
    };
    std::vector<Track> tracks;
    std::size_t rechecks = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t t = std::min(i * kHopFrames, es.size() - len);
        double mean = 0.0;
        for (std::size_t j = 0; j < len; ++j) mean += es[t + j];
        mean /= static_cast<double>(len);
        double norm = 0.0;
        for (std::size_t j = 0; j < len; ++j) {
            b[j] = static_cast<float>(es[t + j] - mean);
            norm += static_cast<double>(b[j]) * b[j];
        }
        if (norm < 1e-6 * static_cast<double>(len)) continue;  // a flat stretch, silence
        for (float& v : b) v = static_cast<float>(v / std::sqrt(norm));
        const auto td = static_cast<double>(t);
        std::vector<Match> found;
        const auto near = [&found](const Match& m) {
            return std::any_of(found.begin(), found.end(),
                               [&m](const Match& f) { return std::abs(f.p - m.p) <= kLocalFrames; });
        };
        for (Track& k : tracks) {
            const auto predicted = std::lround(k.last.p + k.slope * (td - k.last.t));
            const Match l = search.local(b, td, predicted);
            if (l.score < kMatchScore || near(l)) {  // lost, or merged into another track
                ++k.misses;
                continue;
            }
            if (l.t > k.last.t) {
                const double s = (l.p - k.last.p) / (l.t - k.last.t);
                k.slope = s >= kMinSpeed && s <= kMaxSpeed ? s : 1.0;
            }
            k.last = l;
            k.misses = 0;
            found.push_back(l);
        }
        std::erase_if(tracks, [](const Track& k) { return k.misses > 8; });
        const bool lost = found.empty() && globals < globalBudget;
        const bool recheck = i % 4 == 0 && rechecks < 200;
        if (lost || recheck) {
            ++(lost ? globals : rechecks);
            std::vector<Match> placed = search.global(b, td);
            if (placed.size() > kRepeats) {
                // The speed the tracks follow, or none.
                std::vector<double> slopes;
                for (const Track& k : tracks) slopes.push_back(k.slope);
                std::nth_element(slopes.begin(), slopes.begin() + static_cast<long>(slopes.size() / 2),
                                 slopes.end());
                const double speed = slopes.empty() ? 1.0 : slopes[slopes.size() / 2];
                std::vector<std::pair<double, std::size_t>> checked;
                for (std::size_t j = 0; j < placed.size(); ++j)
                    checked.emplace_back(verify(common(placed[j]), speed / r), j);
                std::stable_sort(checked.begin(), checked.end(),
                                 [](const auto& x, const auto& y) { return x.first > y.first; });
                if (checked.front().first >= kPieceScore) {
                    std::vector<Match> kept;
                    for (const auto& [v, j] : checked)
                        if (v >= kPieceScore && kept.size() < kRepeats) kept.push_back(placed[j]);
                    placed = std::move(kept);
                }
                if (placed.size() > kRepeats) placed.resize(kRepeats);
            }
            for (const Match& g : placed) {
                if (near(g)) continue;
                found.push_back(g);
                tracks.push_back({g});
            }
        }
        // The tracks that follow best first; the weakest beyond the limit go.
        std::stable_sort(tracks.begin(), tracks.end(), [](const Track& x, const Track& y) {
            return x.misses != y.misses ? x.misses < y.misses : x.last.score > y.last.score;
        });
        if (tracks.size() > 2 * kRepeats) tracks.resize(2 * kRepeats);
        matches.insert(matches.end(), found.begin(), found.end());
    }

    // Matches of one block join the open chains nearest first; the rest start chains of their own.
    std::vector<Chain> open, closed;
    for (std::size_t g = 0; g < matches.size();) {
        std::size_t e = g;
        while (e < matches.size() && matches[e].t == matches[g].t) ++e;
        std::vector<std::tuple<double, std::size_t, std::size_t>> pairs;  // distance, match, chain
        for (std::size_t m = g; m < e; ++m)
            for (std::size_t k = 0; k < open.size(); ++k)
                if (auto d = open[k].distance(matches[m])) pairs.emplace_back(*d, m, k);
        std::sort(pairs.begin(), pairs.end());
        std::vector<bool> matchUsed(e - g, false), chainUsed(open.size(), false);
        for (const auto& [d, m, k] : pairs) {
            if (matchUsed[m - g] || chainUsed[k]) continue;
            matchUsed[m - g] = chainUsed[k] = true;
            open[k].members.push_back(matches[m]);
            open[k].fit();
        }
        for (std::size_t m = g; m < e; ++m) {
            if (matchUsed[m - g]) continue;
            open.push_back(Chain{{matches[m]}});
            open.back().fit();
        }
        // A chain not extended for 8 blocks is over.
        for (auto it = open.begin(); it != open.end();) {
            if (matches[g].t - it->members.back().t > 8.0 * kHopFrames) {
                closed.push_back(std::move(*it));
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        g = e;
    }
    closed.insert(closed.end(), open.begin(), open.end());
    // Three blocks on one line, or two where the suspect is that short.
    const std::size_t needed = blocks >= 4 ? 3 : blocks >= 2 ? 2 : 1;
    std::vector<Chain> out;
    for (Chain& c : closed) {
        if (c.members.size() < needed || c.b < kMinSpeed || c.b > kMaxSpeed) continue;
        if (c.members.size() == 1 && c.members.front().score < 0.7) continue;
        if (suspectHop != hop) {
            for (Match& m : c.members) m = common(m);
            c.fit();
        }
        out.push_back(std::move(c));
    }
    return out;
}

struct Anchor {
    double t = 0.0, o = 0.0;  // a suspect position and the original's
    double score = 0.0;
};

// Places short pieces of the suspect in the original by the full-rate signal. Thousands of pieces are
// placed: the FFT plans, buffers and the resampler of one speed are made once and kept.
class PieceMatcher {
public:
    PieceMatcher(const RobustSamples& suspect, const RobustSamples& original, int rate)
        : suspect_(suspect), original_(original), rate_(rate) {
        const auto half = static_cast<std::size_t>(kPieceSeconds * rate);
        const auto longest = static_cast<std::size_t>(2.0 * static_cast<double>(half) * kMaxSpeed) + 2;
        // Circular correlation is exact on the lags wanted once the transform holds the longer signal.
        narrow_.plan(robustFastSize(longest + 2 * static_cast<std::size_t>(kSearchSeconds * rate) + 2));
        wide_.plan(robustFastSize(longest + 2 * static_cast<std::size_t>(kWideSearchSeconds * rate) + 2));
    }

    // Suspect position t placed in the original near originalAtT, +-search seconds, the piece played at
    // `speed`; with the correlation's score however weak. Nothing where the piece reaches past either signal.
    std::optional<Anchor> placement(double t, double originalAtT, double speed,
                                    double search = kSearchSeconds) {
        const auto half = static_cast<long>(kPieceSeconds * rate_),
                   margin = static_cast<long>(search * rate_);
        const long pad = 64;
        const long ts0 = std::lround(t) - half;
        if (ts0 - pad < 0 || ts0 + 2 * half + pad > static_cast<long>(suspect_.size())) return std::nullopt;
        double tA = static_cast<double>(ts0);  // the suspect position of y[0]
        if (std::abs(speed - 1.0) < 1e-6) {
            y_.resize(static_cast<std::size_t>(2 * half));
            suspect_.read(static_cast<std::size_t>(ts0), y_);
        } else {
            piece_.resize(static_cast<std::size_t>(2 * half + 2 * pad));
            suspect_.read(static_cast<std::size_t>(ts0 - pad), piece_);
            if (!resample(piece_, speed)) return std::nullopt;
            const auto k0 = static_cast<std::size_t>(std::lround(static_cast<double>(pad) * speed));
            const auto count = static_cast<std::size_t>(std::lround(2.0 * static_cast<double>(half) * speed));
            if (resampled_.size() < k0 + count) return std::nullopt;
            y_.assign(resampled_.begin() + static_cast<long>(k0),
                      resampled_.begin() + static_cast<long>(k0 + count));
            tA = static_cast<double>(ts0 - pad) + static_cast<double>(k0) / speed;
        }
        const long o0 = std::lround(originalAtT + speed * (tA - t)) - margin;
        const long o1 = o0 + static_cast<long>(y_.size()) + 2 * margin;
        if (o0 < 0 || o1 > static_cast<long>(original_.size()) ||
            static_cast<std::size_t>(o1 - o0) > wide_.size())
            return std::nullopt;
        Transform& f = static_cast<std::size_t>(o1 - o0) <= narrow_.size() ? narrow_ : wide_;
        x_.resize(static_cast<std::size_t>(o1 - o0));
        original_.read(static_cast<std::size_t>(o0), x_);
        const Peak peak = correlate(f, x_);
        return Anchor{tA, static_cast<double>(o0) + peak.lag, peak.score};
    }

    // The same, nothing when the piece does not correlate.
    std::optional<Anchor> anchor(double t, double originalAtT, double speed) {
        auto a = placement(t, originalAtT, speed);
        if (!a || a->score < kPieceScore) return std::nullopt;
        return a;
    }

private:
    // One size of transform with its buffers and plans.
    using Transform = FftwCrossPlans;
    struct Peak {
        double lag = 0.0;  // where y[0] sits in x, with a parabola's sub-sample part
        double score = 0.0;
    };

    // A short piece at out/in = ratio, for placing it only: low quality is plenty and quick. Designing a
    // resampler costs more than running it on one piece, so the few speeds a chain tries keep theirs.
    bool resample(std::span<const float> in, double ratio) {
        Resampler* r = nullptr;
        for (auto& [speed, kept] : resamplers_) {
            if (speed == ratio) r = &kept;
        }
        if (r == nullptr) {
            auto made = Resampler::make(1.0, ratio, 1, ResampleQuality::Quick);
            if (!made) return false;
            if (resamplers_.size() >= kKeptResamplers) resamplers_.erase(resamplers_.begin());
            r = &resamplers_.emplace_back(ratio, std::move(*made)).second;
        } else if (!r->clear()) {
            return false;
        }
        resampled_.clear();
        return r->process(in, resampled_) && r->finish(resampled_);
    }

    // out[i] = v[i] - v[i - 1], and out[0] = 0.
    static void differences(std::span<const float> v, float* out) {
        if (v.empty()) return;
        out[0] = v[0] - v[0];
        std::size_t i = 1;
        for (; i + 4 <= v.size(); i += 4) store4(out + i, load4(v.data() + i) - load4(v.data() + i - 1));
        for (; i < v.size(); ++i) out[i] = v[i] - v[i - 1];
    }

    // The best placement of y_ inside x by normalised cross-correlation of first differences (either
    // polarity): the correlation peaks sharply whatever the balance of bass and treble.
    Peak correlate(Transform& f, std::span<const float> x) {
        const std::size_t n_ = f.size();
        differences(x, f.x.time());
        std::fill(f.x.time() + x.size(), f.x.time() + n_, 0.0f);
        differences(y_, f.y.time());
        std::fill(f.y.time() + y_.size(), f.y.time() + n_, 0.0f);
        double yy = 0.0;
        for (std::size_t i = 0; i < y_.size(); ++i) yy += static_cast<double>(f.y.time()[i]) * f.y.time()[i];
        if (yy <= kRobustSilentPiece * static_cast<double>(y_.size())) return Peak{};
        prefix2_.resize(x.size() + 1);
        // The running sum in a local: through the vector, each step would wait to reload the last store.
        double sum = 0.0;
        prefix2_[0] = sum;
        for (std::size_t i = 0; i < x.size(); ++i) {
            sum += static_cast<double>(f.x.time()[i]) * f.x.time()[i];
            prefix2_[i + 1] = sum;
        }
        f.correlate();
        const std::size_t last = x.size() - y_.size();
        // The best lag by the square of the score, compared crosswise: no root or division per lag.
        std::size_t best = 0;
        double bestNum = 0.0, bestDen = 0.0;
        for (std::size_t l = 0; l <= last; ++l) {
            const double xx = prefix2_[l + y_.size()] - prefix2_[l];
            if (xx < kRobustQuietWindow * yy) continue;
            const double r = f.x.time()[l], den = xx * yy;
            if (bestDen == 0.0 || r * r * bestDen > bestNum * den) {
                bestNum = r * r;
                bestDen = den;
                best = l;
            }
        }
        if (bestDen == 0.0) return Peak{};
        const double bestScore =
            std::abs(static_cast<double>(f.x.time()[best])) / static_cast<double>(n_) / std::sqrt(bestDen);
        Peak out{static_cast<double>(best), bestScore};
        if (best > 0 && best < last) {
            const double a = std::abs(f.x.time()[best - 1]), c = std::abs(f.x.time()[best]),
                         d = std::abs(f.x.time()[best + 1]);
            const double den = a - 2.0 * c + d;
            if (den < 0) out.lag += std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
        }
        return out;
    }

    const RobustSamples &suspect_, &original_;
    int rate_;
    Transform narrow_, wide_;
    static constexpr std::size_t kKeptResamplers = 8;
    std::vector<std::pair<double, Resampler>> resamplers_;
    std::vector<float> y_, resampled_, piece_, x_;  // piece_ and x_: what was read of either signal
    std::vector<double> prefix2_;
};

// The envelope's line gives the speed to a few thousandths and the offset to some 10 ms; a piece of the
// full-rate signal needs the speed to about one thousandth, or its high frequencies slip apart. The speed
// near the line's at which pieces spread over [from, to) correlate best, searched for wider around the
// line, and the offset those pieces give: the line o = originalAt0 + speed t.
std::pair<double, double> pieceLine(PieceMatcher& matcher, int rate, double from, double to,
                                    double originalAt0, double speed) {
    constexpr int kPieces = 10;
    const double reach = kPieceSeconds * rate + 64.0;
    if (to - from < 2.0 * reach) return {originalAt0, speed};
    std::vector<Anchor> placed;
    const auto score = [&](double s) {
        double sum = 0.0;
        placed.clear();
        for (int i = 0; i < kPieces; ++i) {
            const double t = from + reach + (to - from - 2.0 * reach) * (i + 0.5) / kPieces;
            if (auto a = matcher.placement(t, originalAt0 + speed * t, s, kWideSearchSeconds)) {
                sum += a->score;
                if (a->score >= kPieceScore) placed.push_back(*a);
            }
        }
        return sum;
    };
    double best = speed, bestScore = score(speed);
    // The pieces placed at the best speed so far: the same as placing them there again.
    std::vector<Anchor> bestPlaced = placed;
    for (const double step : {0.002, 0.001, 0.0005}) {
        const double centre = best;
        for (const int k : {-4, -3, -2, -1, 1, 2, 3, 4}) {
            if (step < 0.002 && std::abs(k) > 1) continue;
            const double s = centre + k * step;
            if (s < kMinSpeed || s > kMaxSpeed) continue;
            if (const double v = score(s); v > bestScore) {
                bestScore = v;
                best = s;
                bestPlaced = placed;
            }
        }
    }
    placed = std::move(bestPlaced);
    if (placed.empty()) return {originalAt0, speed};
    std::vector<double> offsets;
    for (const Anchor& a : placed) offsets.push_back(a.o - best * a.t);
    std::nth_element(offsets.begin(), offsets.begin() + static_cast<long>(offsets.size() / 2), offsets.end());
    return {offsets[offsets.size() / 2], best};
}

// Least squares line o = a + b t through the anchors, dropping those far off it, more strictly each round.
std::optional<std::pair<double, double>> fitLine(std::vector<Anchor>& anchors, double coarseSpeed) {
    if (anchors.empty()) return std::nullopt;
    // Start from median slope and offset (of pairs half the anchors apart): strays cannot pull them.
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double b = coarseSpeed;
    if (anchors.size() >= 2) {
        const std::size_t m = anchors.size() / 2;
        std::vector<double> slopes;
        for (std::size_t i = 0; i + m < anchors.size(); ++i)
            slopes.push_back((anchors[i + m].o - anchors[i].o) / (anchors[i + m].t - anchors[i].t));
        const double s = median(slopes);
        if (s >= kMinSpeed && s <= kMaxSpeed) b = s;
    }
    std::vector<double> offsets;
    for (const Anchor& x : anchors) offsets.push_back(x.o - b * x.t);
    double a = median(offsets);
    for (const double limit : {40.0, 8.0, 3.0}) {
        std::vector<Anchor> kept;
        for (const Anchor& x : anchors)
            if (std::abs(x.o - (a + b * x.t)) <= limit) kept.push_back(x);
        if (kept.empty()) return std::nullopt;
        anchors = std::move(kept);
        if (anchors.size() == 1) {
            a = anchors[0].o - b * anchors[0].t;
            continue;
        }
        double st = 0, so = 0, stt = 0, sto = 0;
        const double t0 = anchors.front().t;  // centred: the sums stay well conditioned
        for (const Anchor& x : anchors) {
            const double t = x.t - t0;
            st += t;
            so += x.o;
            stt += t * t;
            sto += t * x.o;
        }
        const auto n = static_cast<double>(anchors.size());
        const double den = n * stt - st * st;
        const double bb = den > 0 ? (n * sto - st * so) / den : b;
        b = bb >= kMinSpeed && bb <= kMaxSpeed ? bb : b;
        a = (so - b * st) / n - b * t0;
    }
    return std::pair{a, b};
}

// What a time map is worked out on: both signals, their rate, and the envelope's hop in samples.
struct MapInput {
    const RobustSamples& suspect;
    const RobustSamples& original;
    int rate;
    std::size_t hop;
};

// Only long, strong chains count as following the original: music of the same style and tempo gives
// short ones by chance. What they cover of the suspect, and their lines.
std::pair<double, std::vector<RobustMappedStretch>> strongLines(const std::vector<Chain>& chains,
                                                                std::size_t suspectSize, double h) {
    std::pair<double, std::vector<RobustMappedStretch>> out{0.0, {}};
    std::vector<std::pair<double, double>> spans;  // suspect frames each chain covers, merged
    const double frames = static_cast<double>(suspectSize) / h;
    const double blocks = std::max(1.0, (frames - static_cast<double>(kBlockFrames)) / kHopFrames + 1.0);
    for (const Chain& c : chains) {
        double score = 0.0;
        for (const Match& m : c.members) score += m.score;
        const auto n = static_cast<double>(c.members.size());
        if (n >= std::min(6.0, blocks - 1.0) && score / n >= 0.6) {
            spans.emplace_back(c.members.front().t, c.members.back().t + static_cast<double>(kBlockFrames));
            const double centre = static_cast<double>(kBlockFrames) / 2.0;
            const double from = c.members.front().t * h,
                         to = std::min(static_cast<double>(suspectSize),
                                       (c.members.back().t + static_cast<double>(kBlockFrames)) * h);
            out.second.push_back({from, to, (c.a + (1.0 - c.b) * centre) * h + c.b * from, c.b});
        }
    }
    std::sort(spans.begin(), spans.end());
    double end = 0.0;
    for (const auto& [from, to] : spans) {
        const double a = std::max(from, end);
        if (to > a) out.first += (to - a) * h;
        end = std::max(end, to);
    }
    out.first = std::min(out.first, static_cast<double>(suspectSize));
    return out;
}

// The chains of block matches of the loudness envelopes: map.envelopeSamples and map.envelopeLines are
// what they cover and their lines. A block match is verified by the full-rate signal through `matcher`.
std::vector<Chain> envelopeStage(const MapInput& in, PieceMatcher& matcher, RobustTimeMap& map) {
    const RobustSamples& suspect = in.suspect;
    const RobustSamples& original = in.original;
    const std::size_t hop = in.hop;
    const auto verify = [&](const Match& m, double speed) {
        const double centre = static_cast<double>(kBlockFrames) / 2.0, h = static_cast<double>(hop);
        const auto a = matcher.placement((m.t + centre) * h, (m.p + centre) * h, speed);
        return a ? a->score : 0.0;
    };
    const auto h = static_cast<double>(hop);
    std::vector<Chain> chains = envelopeChains(suspect, original, hop, hop, verify);
    std::tie(map.envelopeSamples, map.envelopeLines) = strongLines(chains, suspect.size(), h);
    // Blocks of 3 s drift apart by a copy's change of pace: past 2 or 3 % they no longer match at the
    // original's pace. Where little follows, the suspect's blocks are taken at the pace of such a copy.
    for (const double pace : {1.03, 0.97, 1.05, 0.95}) {
        if (map.envelopeSamples >= 0.5 * static_cast<double>(suspect.size())) break;
        const auto suspectHop = static_cast<std::size_t>(std::lround(h / pace));
        std::vector<Chain> more = envelopeChains(suspect, original, hop, suspectHop, verify);
        auto [covered, lines] = strongLines(more, suspect.size(), h);
        if (covered > map.envelopeSamples) {
            map.envelopeSamples = covered;
            map.envelopeLines = std::move(lines);
            chains = std::move(more);
        }
    }
    return chains;
}

// A chain refined to a stretch of the full-rate signal, with the anchors that support it.
struct Refined {
    bool found = false;
    RobustMappedStretch stretch;
    std::size_t support = 0;
};

// The anchors of pieces probed every kProbeSeconds along a chain's line, and on past its ends while they
// still match: the envelope's long blocks miss the ends of a stretch, where speech starts or a repeat
// begins. None when the signal does not follow the line (music repeats its loudness patterns).
struct Probed {
    std::vector<Anchor> anchors;
    double from = 0.0, to = 0.0;                 // the suspect probed, widened to its ends where reached
    double firstProbe = -1.0, lastProbe = -1.0;  // the outermost probes
    double speed = 1.0;                          // the line's speed the pieces were played at
};

std::optional<Probed> probeChain(const Chain& c, PieceMatcher& m, const MapInput& in) {
    const RobustSamples& suspect = in.suspect;
    const int rate = in.rate;
    const auto h = static_cast<double>(in.hop);
    const auto rateD = static_cast<double>(rate);
    const double probe = kProbeSeconds * rateD;
    // Envelope blocks align at their centres; the chain's line in samples.
    const double centre = static_cast<double>(kBlockFrames) / 2.0;
    double originalAt0 = (c.a + (1.0 - c.b) * centre) * h;  // original position of suspect 0
    Probed out;
    double &from = out.from, &to = out.to, &firstProbe = out.firstProbe, &lastProbe = out.lastProbe,
           &speed = out.speed;
    std::vector<Anchor>& anchors = out.anchors;
    from = std::max(0.0, c.members.front().t * h - rateD);
    to = std::min(static_cast<double>(suspect.size()),
                  (c.members.back().t + static_cast<double>(kBlockFrames)) * h + rateD);
    const double reach = kPieceSeconds * rateD + 64.0;  // a probe's piece and padding
    // Within the envelope's precision of speed 1: the anchors' line refines it.
    speed = std::abs(c.b - 1.0) < 3e-4 ? 1.0 : c.b;
    if (speed != 1.0) std::tie(originalAt0, speed) = pieceLine(m, rate, from, to, originalAt0, c.b);
    const auto anchorOn = [&](double t) { return m.anchor(t, originalAt0 + speed * t, speed); };
    std::size_t probes = 0;
    for (double t = from + reach; t + reach < to; t += probe) {
        if (firstProbe < 0) firstProbe = t;
        lastProbe = t;
        if (auto a = anchorOn(t)) anchors.push_back(*a);
        if (++probes >= 12 && anchors.size() * 10 < probes) break;
    }
    if (firstProbe < 0 || anchors.size() * 10 < probes) return std::nullopt;
    for (int misses = 0; misses < 3 && firstProbe - probe >= reach;) {
        firstProbe -= probe;
        if (auto a = anchorOn(firstProbe)) {
            anchors.insert(anchors.begin(), *a);
            misses = 0;
        } else {
            ++misses;
        }
    }
    if (firstProbe - probe < reach) from = 0.0;
    for (int misses = 0; misses < 3 && lastProbe + probe + reach < static_cast<double>(suspect.size());) {
        lastProbe += probe;
        if (auto a = anchorOn(lastProbe)) {
            anchors.push_back(*a);
            misses = 0;
        } else {
            ++misses;
        }
    }
    if (lastProbe + probe + reach >= static_cast<double>(suspect.size()))
        to = static_cast<double>(suspect.size());
    return out;
}

// A piece or two that fit the line far past the rest are strays (where the copy has moved on and the
// music keeps one tempo grid, as after a cut of whole bars): they do not stretch the line over the gap.
// Groups of anchors apart by more than `gap` count only with three anchors or more.
void dropStrayGroups(std::vector<Anchor>& anchors, double gap) {
    std::vector<Anchor> grouped;
    for (std::size_t i = 1, start = 0; i <= anchors.size(); ++i) {
        if (i < anchors.size() && anchors[i].t - anchors[i - 1].t <= gap) continue;
        if (i - start >= 3)
            grouped.insert(grouped.end(), anchors.begin() + static_cast<long>(start),
                           anchors.begin() + static_cast<long>(i));
        start = i;
    }
    if (grouped.size() >= 2) anchors = std::move(grouped);
}

Refined refineChain(const Chain& c, PieceMatcher& m, const MapInput& in) {
    const auto rateD = static_cast<double>(in.rate);
    const double probe = kProbeSeconds * rateD;
    std::optional<Probed> probed = probeChain(c, m, in);
    if (!probed) return {};
    std::vector<Anchor>& anchors = probed->anchors;
    if (anchors.size() < 2) return {};
    auto line = fitLine(anchors, probed->speed);
    if (!line || anchors.size() < 2) return {};
    const auto [a, b] = *line;
    // The pieces were played at `speed`: anchors on a line much steeper or flatter are strays.
    if (std::abs(b - probed->speed) > 0.002) return {};
    dropStrayGroups(anchors, 6.0 * probe);
    // The stretch reaches half a probe past its outermost anchors, or the ends of what was probed.
    const double firstT = anchors.front().t + kPieceSeconds * rateD,
                 lastT = anchors.back().t + kPieceSeconds * rateD;
    double sFrom = firstT <= probed->firstProbe + 1.0 ? probed->from : firstT - probe / 2;
    double sTo = lastT >= probed->lastProbe - 1.0 ? probed->to : lastT + probe / 2;
    // Only where the original has samples.
    sFrom = std::max(sFrom, -a / b);
    sTo = std::min(sTo, (static_cast<double>(in.original.size()) - a) / b);
    if (sTo - sFrom < probe) return {};
    return {true, {sFrom, sTo, a + b * sFrom, b}, anchors.size()};
}

// Each chain refined on its own: up to refineThreads() threads, each with a matcher of its own (`matcher`
// the calling thread's), take the chains in turn. The result keeps the chains' order, so the map is the
// same however the work was shared.
std::vector<Refined> refineChains(const std::vector<Chain>& chains, PieceMatcher& matcher,
                                  const MapInput& in) {
    std::vector<Refined> refined(chains.size());
    {
        std::atomic<std::size_t> next{0};
        const auto work = [&](PieceMatcher& m) {
            for (std::size_t i = next++; i < chains.size(); i = next++)
                refined[i] = refineChain(chains[i], m, in);
        };
        // The helpers' matchers are planned here, one after the other: FFTW's plans depend on what it
        // planned before, and plans made on several threads at once come out in any order.
        const std::size_t count = std::min(refineThreads(), chains.size());
        std::vector<std::unique_ptr<PieceMatcher>> own;
        for (std::size_t k = 1; k < count; ++k)
            own.push_back(std::make_unique<PieceMatcher>(in.suspect, in.original, in.rate));
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < count; ++k) helpers.emplace_back([&, k] { work(*own[k - 1]); });
        work(matcher);
    }
    return refined;
}

}  // namespace

bool robustOnOneLine(const RobustMappedStretch& x, const RobustMappedStretch& y) {
    if (std::abs(x.speed - y.speed) > 0.002) return false;
    const double at = (std::max(x.suspectFrom, y.suspectFrom) + std::min(x.suspectTo, y.suspectTo)) / 2;
    return std::abs(x.originalOf(at) - y.originalOf(at)) <= std::max(64.0, 0.002 * std::abs(at));
}

std::size_t robustFastSize(std::size_t n) {
    for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
        std::size_t r = m;
        for (const std::size_t p : {2, 3, 5, 7}) {
            while (r % p == 0) r /= p;
        }
        if (r == 1) return m;
    }
}

double RobustTimeMap::mappedSamples() const {
    double s = 0.0;
    for (const auto& x : stretches) s += x.length();
    return s;
}

double RobustTimeMap::meanSpeed() const {
    double w = 0.0, s = 0.0;
    for (const auto& x : stretches) {
        w += x.length();
        s += x.length() * x.speed;
    }
    return w > 0 ? s / w : 1.0;
}

std::size_t RobustTimeMap::cuts() const {
    std::size_t n = 0;
    for (std::size_t i = 1; i < stretches.size(); ++i)
        n += robustOnOneLine(stretches[i - 1], stretches[i]) ? 0 : 1;
    return n;
}

std::optional<RobustMappedStretch> robustStraightLine(const RobustSamples& suspect,
                                                      const RobustSamples& original, int rate) {
    if (rate <= 0 || suspect.size() == 0) return std::nullopt;
    const auto ns = static_cast<double>(suspect.size()), no = static_cast<double>(original.size());
    double speed = no / ns;
    if (speed < kMinSpeed || speed > kMaxSpeed) return std::nullopt;
    // Lengths differ by a codec's padding: within that, speed 1, whose pieces need no resampling.
    if (std::abs(speed - 1.0) < 1e-3) speed = 1.0;
    constexpr int kProbes = 24;
    PieceMatcher matcher(suspect, original, rate);
    const double reach = (kPieceSeconds + kSearchSeconds) * rate * kMaxSpeed + 64.0;
    if (ns < 4.0 * reach) return std::nullopt;
    std::vector<Anchor> anchors;
    int heard = 0;  // probes with any sound
    for (int i = 0; i < kProbes; ++i) {
        const double t = reach + (ns - 2.0 * reach) * (i + 0.5) / kProbes;
        const auto a = matcher.placement(t, speed * t, speed);
        if (!a || a->score <= 0.0) continue;
        ++heard;
        if (a->score >= kPieceScore) anchors.push_back(*a);
    }
    if (anchors.size() < 6) return std::nullopt;
    auto line = fitLine(anchors, speed);
    if (!line || 3 * anchors.size() < 2 * static_cast<std::size_t>(heard)) return std::nullopt;
    auto [offset, slope] = *line;
    if (std::abs(slope - speed) > 0.002) return std::nullopt;
    // A line within a sample of speed 1 over the whole copy is speed 1: the copy is then shifted, not
    // resampled.
    if (std::abs(slope - 1.0) * ns < 1.0) {
        std::vector<double> shifts;
        for (const Anchor& x : anchors) shifts.push_back(x.o - x.t);
        std::nth_element(shifts.begin(), shifts.begin() + static_cast<long>(shifts.size() / 2), shifts.end());
        offset = shifts[shifts.size() / 2];
        slope = 1.0;
    }
    const double from = std::max(0.0, -offset / slope), to = std::min(ns, (no - offset) / slope);
    if (to - from < 2.0 * reach) return std::nullopt;
    return RobustMappedStretch{from, to, offset + slope * from, slope};
}

RobustTimeMap robustTimeMap(std::span<const float> suspect, std::span<const float> original, int rate) {
    return robustTimeMap(RobustSpanSamples(suspect), RobustSpanSamples(original), rate);
}

RobustTimeMap robustTimeMap(const RobustSamples& suspect, const RobustSamples& original, int rate,
                            const std::function<void(const RobustTimeMap&)>& envelopeDone) {
    RobustTimeMap map;
    if (rate <= 0) return map;
    const MapInput in{suspect, original, rate,
                      static_cast<std::size_t>(std::max(1L, std::lround(rate / kFrameRate)))};
    PieceMatcher matcher(suspect, original, rate);
    const std::vector<Chain> chains = envelopeStage(in, matcher, map);
    if (envelopeDone) envelopeDone(map);
    const std::vector<Refined> refined = refineChains(chains, matcher, in);
    std::vector<RobustCandidate> candidates;
    for (const Refined& r : refined)
        if (r.found) candidates.push_back({r.stretch, r.support});
    robustChooseMaps(candidates, kProbeSeconds * static_cast<double>(rate), map);
    return map;
}

}  // namespace sonavell
