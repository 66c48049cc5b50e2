#include "watermark/robust/RobustFineMap.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "watermark/shared/FftwOwners.h"

namespace sonavell {

namespace {

// Pieces of 23 ms every quarter piece: short enough to fit inside one run of a time stretch, long enough
// to place by the signal alone.
constexpr double kPieceSeconds = 0.023;
// Searched for +-50 ms around the envelope's line: a stretch's runs stray from it by its search window.
constexpr double kSearchSeconds = 0.05;
constexpr double kScore = 0.6;
// Pieces in a row that must agree to the sample before a run counts.
constexpr std::size_t kRunPieces = 4;
constexpr int kSincHalf = 16;
// Threads that score the scales of a pitch search, each with a placer of its own.
constexpr std::size_t kScaleThreads = 4;
// Threads that place the pieces of a line ahead, each with a placer of its own, in batches of this many.
constexpr std::size_t kLineThreads = 4, kLineBatch = 256;

struct Hit {
    long index = 0;           // hop number along the line
    double t = 0.0, o = 0.0;  // piece start in the suspect and in the original
    double score = 0.0, gain = 0.0;
};

// Places pieces of the suspect in the original by normalised cross-correlation of first differences,
// either polarity, on a fixed-size FFT.
class Placer {
public:
    Placer(const RobustSamples& suspect, const RobustSamples& original, int rate)
        : s_(suspect), o_(original) {
        len_ = static_cast<std::size_t>(std::lround(kPieceSeconds * rate));
        margin_ = static_cast<long>(std::lround(kSearchSeconds * rate));
        f_.plan(robustFastSize(len_ + 2 * static_cast<std::size_t>(margin_) + len_ + 2));
    }

    std::size_t length() const { return len_; }

    // The piece from suspect position ts on, played at `scale` (len_ samples on the original's axis), as
    // first differences in dy_. False where it reaches past the suspect or is silent.
    bool piece(double ts, double scale) {
        const double span = static_cast<double>(len_) / scale;
        const long a = static_cast<long>(std::floor(ts)) - kSincHalf - 2,
                   b = static_cast<long>(std::ceil(ts + span)) + kSincHalf + 2;
        if (a < 0 || b > static_cast<long>(s_.size())) return false;
        raw_.resize(static_cast<std::size_t>(b - a));
        s_.read(static_cast<std::size_t>(a), raw_);
        y_.resize(len_ + 1);
        if (scale == 1.0 && ts == std::floor(ts)) {
            std::copy_n(raw_.begin() + (static_cast<long>(ts) - a - 1), len_ + 1, y_.begin());
        } else {
            for (std::size_t j = 0; j <= len_; ++j)
                y_[j] = robustInterpolate(raw_, a, ts + (static_cast<double>(j) - 1.0) / scale);
        }
        dy_.resize(len_);
        yy_ = 0.0;
        for (std::size_t j = 0; j < len_; ++j) {
            dy_[j] = y_[j + 1] - y_[j];
            yy_ += static_cast<double>(dy_[j]) * dy_[j];
        }
        return yy_ > kRobustSilentPiece * static_cast<double>(len_);
    }

    // The piece's best place within +-margin of original position `at` (of its first sample).
    std::optional<Hit> wide(double at) {
        const long x0 = std::lround(at) - margin_;
        const auto count = len_ + 2 * static_cast<std::size_t>(margin_);
        if (!readOriginal(x0, count)) return std::nullopt;
        std::fill(f_.x.time(), f_.x.time() + f_.size(), 0.0f);
        std::fill(f_.y.time(), f_.y.time() + f_.size(), 0.0f);
        std::copy(dx_.begin(), dx_.end(), f_.x.time());
        std::copy(dy_.begin(), dy_.end(), f_.y.time());
        f_.correlate();
        const auto scale = 1.0 / static_cast<double>(f_.size());
        // The best lag by the square of the score, compared crosswise: no root or division per lag.
        std::size_t best = 0;
        double bestNum = 0.0, bestDen = 0.0;
        for (std::size_t l = 0; l + len_ <= count; ++l) {
            const double xx = prefix_[l + len_] - prefix_[l];
            if (xx < kRobustQuietWindow * yy_) continue;
            const double r = f_.x.time()[l] * scale, den = xx * yy_;
            if (bestDen == 0.0 || r * r * bestDen > bestNum * den) {
                bestNum = r * r;
                bestDen = den;
                best = l;
            }
        }
        const auto dot = [&](std::size_t l) { return static_cast<double>(f_.x.time()[l]) * scale; };
        return refine(x0, best, count, dot);
    }

    // The same within +-2 samples of `at`, by direct sums: a run goes on where the last piece ended.
    std::optional<Hit> narrow(double at) {
        const long x0 = std::lround(at) - 2;
        const std::size_t count = len_ + 4;
        if (!readOriginal(x0, count)) return std::nullopt;
        double dots[5];
        std::size_t best = 0;
        double bestScore = -1.0;
        for (std::size_t l = 0; l < 5; ++l) {
            double d = 0.0;
            for (std::size_t j = 0; j < len_; ++j) d += static_cast<double>(dx_[l + j]) * dy_[j];
            dots[l] = d;
            const double xx = prefix_[l + len_] - prefix_[l];
            const double v = xx < kRobustQuietWindow * yy_ ? 0.0 : std::abs(d) / std::sqrt(xx * yy_);
            if (v > bestScore) {
                bestScore = v;
                best = l;
            }
        }
        return refine(x0, best, count, [&](std::size_t l) { return dots[l]; });
    }

private:
    bool readOriginal(long x0, std::size_t count) {
        if (x0 < 1 || x0 + static_cast<long>(count) > static_cast<long>(o_.size())) return false;
        x_.resize(count + 1);
        o_.read(static_cast<std::size_t>(x0 - 1), x_);
        dx_.resize(count);
        prefix_.resize(count + 1);
        // The running sum in a local: through the vector, each step would wait to reload the last store.
        double sum = 0.0;
        prefix_[0] = sum;
        for (std::size_t i = 0; i < count; ++i) {
            dx_[i] = x_[i + 1] - x_[i];
            sum += static_cast<double>(dx_[i]) * dx_[i];
            prefix_[i + 1] = sum;
        }
        return true;
    }

    template <typename Dot>
    Hit refine(long x0, std::size_t best, std::size_t count, const Dot& dot) {
        const double xx = prefix_[best + len_] - prefix_[best];
        const double d = dot(best);
        Hit h;
        if (xx < kRobustQuietWindow * yy_) return h;  // near silence: no match, however the rounding falls
        h.score = std::abs(d) / std::sqrt(xx * yy_);
        h.gain = d / xx;
        h.o = static_cast<double>(x0 + static_cast<long>(best));
        if (best > 0 && best + len_ < count) {
            const double a = std::abs(dot(best - 1)), c = std::abs(d), e = std::abs(dot(best + 1));
            const double den = a - 2.0 * c + e;
            if (den < 0) h.o += std::clamp(0.5 * (a - e) / den, -0.5, 0.5);
        }
        return h;
    }

    const RobustSamples &s_, &o_;
    std::size_t len_ = 0;
    long margin_ = 0;
    double yy_ = 0.0;
    std::vector<float> raw_, y_, dy_, x_, dx_;
    std::vector<double> prefix_;
    FftwCrossPlans f_;
};

}  // namespace

float robustInterpolate(const std::vector<float>& x, long base, double at) {
    // The kernel at 1024 fractions of a sample, made once: a sinc cut off a little below the Nyquist rate
    // under a Hann window of its reach. The nearest fraction is within 1/2048 of a sample.
    constexpr int kPhases = 1024, kTaps = 2 * kSincHalf;
    static const std::vector<float> table = [] {
        std::vector<float> t(static_cast<std::size_t>((kPhases + 1) * kTaps));
        constexpr double cutoff = 0.92;
        for (int p = 0; p <= kPhases; ++p) {
            const double frac = static_cast<double>(p) / kPhases;
            for (int k = -kSincHalf + 1; k <= kSincHalf; ++k) {
                const double u = static_cast<double>(k) - frac;  // distance from the point read
                const double sinc = std::abs(u) < 1e-9
                                        ? cutoff
                                        : std::sin(std::numbers::pi * cutoff * u) / (std::numbers::pi * u);
                const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * u / kSincHalf);
                t[static_cast<std::size_t>(p * kTaps + k + kSincHalf - 1)] = static_cast<float>(sinc * w);
            }
        }
        return t;
    }();
    const auto centre = static_cast<long>(std::floor(at));
    const auto phase = static_cast<int>(std::lround((at - static_cast<double>(centre)) * kPhases));
    const float* kernel = table.data() + static_cast<std::ptrdiff_t>(phase) * kTaps;
    const long first = centre - kSincHalf + 1 - base;
    float sum = 0.0f;
    if (first >= 0 && first + kTaps <= static_cast<long>(x.size())) {
        const float* p = x.data() + first;
        for (int k = 0; k < kTaps; ++k) sum += p[k] * kernel[k];
        return sum;
    }
    for (int k = 0; k < kTaps; ++k) {
        const long i = first + k;
        if (i >= 0 && i < static_cast<long>(x.size())) sum += x[static_cast<std::size_t>(i)] * kernel[k];
    }
    return sum;
}

double RobustFineMap::mappedSamples() const {
    double s = 0.0;
    for (const RobustFineRun& r : runs) s += r.suspectTo - r.suspectFrom;
    return s;
}

namespace {

// A line's pieces placed ahead in batches: helper threads take batches in order, each with a placer of
// its own (placers[1] on), and the caller places a batch no helper has taken yet (with placers[0]).
class Ahead {
public:
    using Batch = std::function<std::vector<std::optional<Hit>>(Placer&, std::size_t from, std::size_t to,
                                                                const std::atomic<bool>& quit)>;
    // The helpers start once `helpers` is set (at once when it is).
    Ahead(std::vector<Placer>& placers, std::size_t count, std::size_t size, const std::atomic<bool>& helpers,
          Batch batch)
        : placers_(placers),
          count_(count),
          size_(std::max<std::size_t>(size, 1)),
          batch_(std::move(batch)),
          batches_((count + size_ - 1) / size_),
          ready_(batches_.size(), false),
          helpersWanted_(helpers) {
        startHelpers();
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead() { finish(); }

    // Stops the helpers and waits for them: the caller then changes what they read.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        done_.notify_all();
        helpers_.clear();  // joins
    }

    bool startsBatch(std::size_t i) const { return i % size_ == 0; }

    // Piece i as placed ahead; waits for its batch, or places it.
    const std::optional<Hit>& at(std::size_t i) {
        if (!started_) startHelpers();
        const std::size_t c = i / size_;
        std::unique_lock lock(mutex_);
        if (c > reading_) {
            // Read in order: what lies behind is let go, so the memory does not grow with the line.
            for (std::size_t b = reading_; b < c; ++b) std::vector<std::optional<Hit>>().swap(batches_[b]);
            reading_ = c;
            done_.notify_all();
        }
        while (!ready_[c]) {
            if (next_.load() <= c) {
                if (const std::size_t k = next_++; k < batches_.size()) {
                    lock.unlock();
                    run(placers_[0], k);
                    lock.lock();
                    continue;
                }
            }
            done_.wait(lock);
        }
        return batches_[c][i % size_];
    }

private:
    void startHelpers() {
        if (!helpersWanted_.load(std::memory_order_relaxed)) return;
        started_ = true;
        for (std::size_t k = 1; k < placers_.size() && k < batches_.size(); ++k) {
            helpers_.emplace_back([this, k] {
                for (std::size_t b = next_++; b < batches_.size() && !quit_; b = next_++) {
                    {
                        // No further ahead of the caller than a few batches per helper.
                        std::unique_lock lock(mutex_);
                        done_.wait(lock, [&] { return quit_ || b <= reading_ + 2 * placers_.size(); });
                    }
                    if (quit_) break;
                    run(placers_[k], b);
                }
            });
        }
    }

    void run(Placer& p, std::size_t b) {
        auto out = batch_(p, b * size_, b + 1 >= batches_.size() ? count_ : (b + 1) * size_, quit_);
        {
            const std::lock_guard lock(mutex_);
            batches_[b] = std::move(out);
            ready_[b] = true;
        }
        done_.notify_all();
    }

    std::vector<Placer>& placers_;
    std::size_t count_, size_;
    Batch batch_;
    std::vector<std::vector<std::optional<Hit>>> batches_;
    std::vector<bool> ready_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    const std::atomic<bool>& helpersWanted_;
    bool started_ = false;
    std::size_t reading_ = 0;            // the batch the caller reads (under mutex_)
    std::vector<std::jthread> helpers_;  // last: started once the rest is made
};

// robustFineMap with placers made beforehand; `stop`, when set, gives up as a cancel does.
RobustFineMap fineMapWith(std::vector<Placer>& placers, int rate,
                          const std::vector<RobustMappedStretch>& lines, double scale,
                          const TaskControl& control, const std::atomic<bool>& stop,
                          const std::atomic<bool>& helpers, std::size_t batch = kLineBatch) {
    RobustFineMap map;
    map.scale = map.measuredScale = scale;
    const auto len = static_cast<double>(placers[0].length());
    const double hop = std::round(len / 4.0);
    std::vector<double> gains, slopes;
    // The longest line first; a stretch another line has placed already is not placed again.
    std::vector<RobustMappedStretch> order = lines;
    std::sort(order.begin(), order.end(),
              [](const auto& x, const auto& y) { return x.length() > y.length(); });
    std::vector<std::pair<double, double>> done;  // suspect stretches of earlier lines, sorted
    const auto placed = [&done](double t) {
        auto it = std::upper_bound(done.begin(), done.end(), std::pair{t, 1e300});
        return it != done.begin() && std::prev(it)->second > t;
    };
    for (const RobustMappedStretch& line : order) {
        const std::size_t runsBefore = map.runs.size();
        // The run being followed: neighbouring pieces whose places agree within a fraction of a sample.
        // Closed runs keep only their line, so the memory does not grow with the length.
        std::vector<Hit> run;
        const auto close = [&] {
            if (run.size() >= kRunPieces) {
                std::vector<double> offsets, runGains;
                for (const Hit& k : run) {
                    offsets.push_back(k.o - scale * k.t);
                    runGains.push_back(k.gain);
                }
                const auto median = [](std::vector<double>& v) {
                    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
                    return v[v.size() / 2];
                };
                // The pieces at either end reach over the splice by up to three quarters: the run is the
                // middle of what its pieces cover, less a hop either side for a cross-fade.
                RobustFineRun r;
                r.suspectFrom = run.front().t + len / scale / 2.0 - hop / 2.0 + hop;
                r.suspectTo = run.back().t + len / scale / 2.0 + hop / 2.0 - hop;
                r.offset = median(offsets);
                if (r.suspectTo > r.suspectFrom) {
                    map.runs.push_back(r);
                    gains.push_back(median(runGains));
                }
                if (run.size() >= 8) {  // the run's own pace: where the pieces lie against where they start
                    double st = 0, so = 0, stt = 0, sto = 0;
                    const double t0 = run.front().t;
                    for (const Hit& k : run) {
                        st += k.t - t0;
                        so += k.o;
                        stt += (k.t - t0) * (k.t - t0);
                        sto += (k.t - t0) * k.o;
                    }
                    const auto n = static_cast<double>(run.size());
                    if (const double den = n * stt - st * st; den > 0)
                        slopes.push_back((n * sto - st * so) / den);
                }
            }
            run.clear();
        };
        // The piece at ts placed after the piece before (null when that one was not placed): nothing where
        // it is skipped or does not place. Its result depends on the piece before only through that one's
        // place, so pieces further on can be placed ahead, guessing that the piece before theirs was not.
        const auto placeOne = [&](Placer& p, double ts, const Hit* before) -> std::optional<Hit> {
            if (placed(ts) || !p.piece(ts, scale)) return std::nullopt;
            std::optional<Hit> h;
            if (before != nullptr) h = p.narrow(before->o + scale * (ts - before->t));
            if (!h || h->score < kScore) h = p.wide(line.originalOf(ts));
            if (!h || h->score < kScore) return std::nullopt;
            h->t = ts;
            return h;
        };
        const double first = std::ceil(line.suspectFrom);
        std::size_t count = 0;
        while (first + static_cast<double>(count) * hop + len / scale < line.suspectTo) ++count;
        Ahead ahead(placers, count, batch, helpers,
                    [&](Placer& p, std::size_t from, std::size_t to, const std::atomic<bool>& quit) {
                        std::vector<std::optional<Hit>> out;
                        out.reserve(to - from);
                        for (std::size_t i = from; i < to && !quit; ++i) {
                            const Hit* before = out.empty() || !out.back() ? nullptr : &*out.back();
                            out.push_back(placeOne(p, first + static_cast<double>(i) * hop, before));
                        }
                        return out;
                    });
        // The piece before, when it was placed (a plain pair: GCC takes an optional Hit for uninitialised).
        Hit last;
        bool haveLast = false;
        bool guessed = true;  // what was placed ahead holds: the state is the one guessed there
        double tried = 0.0, mapped = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto index = static_cast<long>(i);
            const double ts = first + static_cast<double>(i) * hop;
            // A line the pieces do not follow at this scale (a pitch shift tried at another) is given up
            // after a few seconds rather than searched piece by piece to its end.
            if (tried > 4.0 * static_cast<double>(rate) && mapped < 0.05 * tried) break;
            if (index % 256 == 0 && (control.cancelled() || stop.load(std::memory_order_relaxed))) break;
            tried += hop;
            const std::optional<Hit>& guess = ahead.at(i);
            if (ahead.startsBatch(i)) guessed = !haveLast;
            std::optional<Hit> h;
            if (guessed) {
                h = guess;
            } else {
                h = placeOne(placers[0], ts, haveLast ? &last : nullptr);
                // Once the place is the guessed one, so is everything after it.
                guessed =
                    h.has_value() == guess.has_value() && (!h || (h->o == guess->o && h->t == guess->t));
            }
            if (!h) {
                haveLast = false;
                continue;
            }
            h->index = index;
            if (!run.empty() &&
                (h->index != run.back().index + 1 || std::abs(h->o - run.back().o - scale * hop) >= 0.35))
                close();
            run.push_back(*h);
            if (run.size() >= kRunPieces) mapped += run.size() == kRunPieces ? hop * kRunPieces : hop;
            last = *h;
            haveLast = true;
        }
        ahead.finish();
        close();
        for (std::size_t i = runsBefore; i < map.runs.size(); ++i)
            done.emplace_back(map.runs[i].suspectFrom - len, map.runs[i].suspectTo + len);
        std::sort(done.begin(), done.end());
    }
    std::sort(map.runs.begin(), map.runs.end(),
              [](const auto& x, const auto& y) { return x.suspectFrom < y.suspectFrom; });
    // Lines that overlap in the suspect may place a stretch twice: the earlier run keeps it.
    for (std::size_t i = 1; i < map.runs.size(); ++i)
        map.runs[i].suspectFrom = std::max(map.runs[i].suspectFrom, map.runs[i - 1].suspectTo);
    std::erase_if(map.runs, [&](const RobustFineRun& r) { return r.suspectTo - r.suspectFrom < hop; });
    if (!gains.empty()) {
        std::nth_element(gains.begin(), gains.begin() + static_cast<long>(gains.size() / 2), gains.end());
        map.gain = gains[gains.size() / 2];
    }
    if (slopes.size() >= 5) {
        std::nth_element(slopes.begin(), slopes.begin() + static_cast<long>(slopes.size() / 2), slopes.end());
        map.measuredScale = slopes[slopes.size() / 2];
    }
    return map;
}

// The placers of a line's pieces, planned here one after the other.
std::vector<Placer> linePlacers(const RobustSamples& suspect, const RobustSamples& original, int rate) {
    std::vector<Placer> placers;
    placers.reserve(kLineThreads);
    for (std::size_t k = 0; k < kLineThreads; ++k) placers.emplace_back(suspect, original, rate);
    return placers;
}

}  // namespace

RobustFineMap robustFineMap(const RobustSamples& suspect, const RobustSamples& original, int rate,
                            const std::vector<RobustMappedStretch>& lines, double scale,
                            const TaskControl& control, std::size_t batch) {
    if (rate <= 0) {
        RobustFineMap map;
        map.scale = map.measuredScale = scale;
        return map;
    }
    std::vector<Placer> placers = linePlacers(suspect, original, rate);
    const std::atomic<bool> never{false};
    const std::atomic<bool> always{true};
    return fineMapWith(placers, rate, lines, scale, control, never, always, batch == 0 ? kLineBatch : batch);
}

struct RobustFineMapAhead::Work {
    Work(const RobustSamples& suspect, const RobustSamples& original, int rate_,
         std::vector<RobustMappedStretch> lines_, double scale_, const TaskControl& control)
        : placers(linePlacers(suspect, original, rate_)),
          rate(rate_),
          lines(std::move(lines_)),
          scale(scale_) {
        cancel.cancel = control.cancel;  // the caller's progress is its own: only its cancel is shared
    }
    std::vector<Placer> placers;  // planned on the constructing thread
    int rate;
    std::vector<RobustMappedStretch> lines;
    double scale;
    TaskControl cancel;
    std::atomic<bool> stop{false};
    std::atomic<bool> helpers{false};  // set once the map is wanted: till then it costs one core
    RobustFineMap map;
    std::jthread thread;  // last: joined before the rest goes
};

RobustFineMapAhead::RobustFineMapAhead(const RobustSamples& suspect, const RobustSamples& original, int rate,
                                       std::vector<RobustMappedStretch> lines, double scale,
                                       const TaskControl& control) {
    if (rate <= 0) return;
    work_ = std::make_unique<Work>(suspect, original, rate, std::move(lines), scale, control);
    Work& w = *work_;
    w.thread = std::jthread(
        [&w] { w.map = fineMapWith(w.placers, w.rate, w.lines, w.scale, w.cancel, w.stop, w.helpers); });
}

RobustFineMapAhead::~RobustFineMapAhead() {
    if (work_) work_->stop = true;
}

bool RobustFineMapAhead::serves(const std::vector<RobustMappedStretch>& lines, double scale) const {
    if (!work_ || work_->scale != scale || work_->lines.size() != lines.size()) return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const RobustMappedStretch &x = work_->lines[i], &y = lines[i];
        if (x.suspectFrom != y.suspectFrom || x.suspectTo != y.suspectTo || x.originalAt != y.originalAt ||
            x.speed != y.speed)
            return false;
    }
    return true;
}

RobustFineMap RobustFineMapAhead::take() {
    work_->helpers = true;
    if (work_->thread.joinable()) work_->thread.join();
    return std::move(work_->map);
}

std::pair<double, double> robustFineScale(const RobustSamples& suspect, const RobustSamples& original,
                                          int rate, const std::vector<RobustMappedStretch>& lines,
                                          double maxCents, const TaskControl& control) {
    // Pieces spread evenly over the lines.
    constexpr std::size_t kPieces = 60;
    double total = 0.0;
    for (const RobustMappedStretch& l : lines) total += l.length();
    if (total <= 0 || rate <= 0) return {1.0, 0.0};
    std::vector<std::pair<const RobustMappedStretch*, double>> at;
    for (std::size_t i = 0; i < kPieces; ++i) {
        double pos = total * (static_cast<double>(i) + 0.5) / kPieces;
        for (const RobustMappedStretch& l : lines) {
            if (pos < l.length()) {
                at.emplace_back(&l, l.suspectFrom + pos);
                break;
            }
            pos -= l.length();
        }
    }
    // A piece and the next, a hop on, placed where they agree as in one run: at a wrong scale the piece of
    // a voiced sound still correlates somewhere, but the next one's place drifts away from it.
    const auto score = [&](Placer& placer, double cents) {
        const double hop = std::round(static_cast<double>(placer.length()) / 4.0);
        const double scale = std::pow(2.0, cents / 1200.0);
        double sum = 0.0;
        for (const auto& [line, ts] : at) {
            if (control.cancelled()) break;
            if (!placer.piece(ts, scale)) continue;
            const auto first = placer.wide(line->originalOf(ts));
            if (!first || first->score < kScore || !placer.piece(ts + hop, scale)) continue;
            const auto next = placer.narrow(first->o + scale * hop);
            if (next && next->score >= kScore && std::abs(next->o - first->o - scale * hop) < 0.35)
                sum += std::min(first->score, next->score);
        }
        return sum / static_cast<double>(at.size());
    };
    // Each scale's score is its own: kScaleThreads placers score a step's scales at once, and the best is
    // then taken in the order of the scales, as one placer taking them in turn would.
    std::vector<Placer> placers;
    placers.reserve(kScaleThreads);
    for (std::size_t k = 0; k < kScaleThreads; ++k) placers.emplace_back(suspect, original, rate);
    const auto scores = [&](const std::vector<double>& cents) {
        std::vector<double> out(cents.size());
        std::atomic<std::size_t> next{0};
        const auto work = [&](Placer& placer) {
            for (std::size_t i = next++; i < cents.size(); i = next++) out[i] = score(placer, cents[i]);
        };
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < std::min(kScaleThreads, cents.size()); ++k)
            helpers.emplace_back([&, k] { work(placers[k]); });
        work(placers[0]);
        return out;
    };
    double best = 0.0, bestScore = score(placers[0], 0.0);
    // Coarse, then finer around the best: a piece decorrelates when the scale is off by about 2 cents.
    for (const double step : {3.0, 1.0, 0.4}) {
        const double centre = best;
        const int reach = step == 3.0 ? static_cast<int>(maxCents / step) : 2;
        std::vector<double> cents;
        for (int k = -reach; k <= reach; ++k) {
            const double c = centre + k * step;
            if (k == 0 || std::abs(c) > maxCents) continue;
            cents.push_back(c);
        }
        const std::vector<double> got = scores(cents);
        for (std::size_t i = 0; i < cents.size(); ++i) {
            if (got[i] > bestScore) {
                bestScore = got[i];
                best = cents[i];
            }
        }
    }
    return {std::pow(2.0, best / 1200.0), bestScore};
}

}  // namespace sonavell
