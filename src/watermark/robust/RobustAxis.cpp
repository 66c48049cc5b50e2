/*
 * Lays a suspect recording out on the original's time axis, either as a view that computes shifted
 * reads on demand or as a stored copy built front to back. The copy is append-only: stretches are
 * taken in the original's order, and each gap before, between or after them is filled with zeros,
 * so a sample's position in the store is its position in the original. Each stretch is copied with
 * a whole-sample shift or run through a resampler, depending on its drift.
 */
#include "watermark/robust/RobustAxis.h"

#include <algorithm>
#include <cmath>

#include "watermark/shared/Resampler.h"

namespace sonavell {

void RobustShiftedSamples::read(std::size_t from, std::span<float> out) const {
    std::fill(out.begin(), out.end(), 0.0f);
    // Signed arithmetic, since a block may lie wholly outside the mapped range and then b falls
    // below a.
    const auto a = std::max(static_cast<long>(from), from_),
               b = std::min(static_cast<long>(from + out.size()), std::min(to_, static_cast<long>(size_)));
    // The source index is not clamped here: the constructor's range must keep n - shift_ inside
    // x_.
    if (b > a)
        x_.read(static_cast<std::size_t>(a - shift_),
                out.subspan(static_cast<std::size_t>(a - static_cast<long>(from)),
                            static_cast<std::size_t>(b - a)));
}

// Speed 1.00001 drifts 0.2 samples over 20000 and counts as shifted; over 30000 it drifts 0.3 and
// is resampled.
bool robustOnlyShifted(const RobustMappedStretch& s) { return std::abs(s.speed - 1.0) * s.length() < 0.25; }

Result<RobustOnAxis> robustOntoAxis(const RobustSamples& w, std::size_t originalSize,
                                    const std::vector<RobustMappedStretch>& stretches, long shortest,
                                    bool onDisk, const TaskControl& control) {
    const auto cancelled = [] { return fail(ErrorKind::Cancelled, "cancelled"); };
    auto waStore = RobustSampleStore::make(onDisk);
    if (!waStore) return waStore.failure();
    RobustOnAxis out{std::move(*waStore), {}};
    RobustSampleStore& wa = out.samples;
    const auto no = static_cast<long>(originalSize), nw = static_cast<long>(w.size());
    std::vector<RobustMappedStretch> byOriginal = stretches;
    std::sort(byOriginal.begin(), byOriginal.end(),
              [](const auto& x, const auto& y) { return x.originalAt < y.originalAt; });
    std::vector<float> piece(Resampler::kPiece);
    const auto at = [&wa] { return static_cast<long>(wa.size()); };
    long taken = 0;  // a repeated passage is read once
    for (const RobustMappedStretch& s : byOriginal) {
        if (control.cancelled()) return cancelled();
        // After a stretch written up to 1000, one mapping to [800, 2000) starts at 1000, and only
        // those 1000 samples are measured against shortest.
        const long oFrom = std::max({0L, taken, static_cast<long>(std::ceil(s.originalOf(s.suspectFrom)))});
        const long oTo = std::min(no, static_cast<long>(std::floor(s.originalOf(s.suspectTo))));
        if (oTo - oFrom < shortest) continue;
        // Needs wa to end at or before oFrom: a negative difference would wrap to a huge count.
        wa.appendZeros(static_cast<std::size_t>(oFrom - at()));
        if (robustOnlyShifted(s)) {
            const long shift = std::lround(s.originalAt - s.suspectFrom);  // original n is suspect n - shift
            // Keeps n - shift within [0, nw), so w is not read outside its samples.
            const long lo = std::max(oFrom, shift), hi = std::min(oTo, nw + shift);
            if (lo > at()) wa.appendZeros(static_cast<std::size_t>(lo - at()));
            for (long n = lo; n < hi;) {
                if (control.cancelled()) return cancelled();
                const long take = std::min<long>(hi - n, static_cast<long>(piece.size()));
                const std::span<float> p(piece.data(), static_cast<std::size_t>(take));
                w.read(static_cast<std::size_t>(n - shift), p);
                wa.append(p);
                n += take;
            }
        } else {
            // Extra suspect samples on both sides give the resampler real neighbours at the
            // stretch's ends; the sink cuts their output off.
            const long pad = 256;
            const long ts = std::max(0L, static_cast<long>(std::floor(s.suspectFrom)) - pad);
            const long te = std::min(nw, static_cast<long>(std::ceil(s.suspectTo)) + pad);
            long n = std::lround(s.originalOf(static_cast<double>(ts)));  // where the next output goes
            const auto sink = [&](std::span<const float> p) {
                // The part of p on [oFrom, oTo) not yet written.
                const long first = std::max(n, std::max(oFrom, at())),
                           last = std::min(n + static_cast<long>(p.size()), oTo);
                // With n = 744, oFrom = 1000 and a piece of 512, samples 256 to 511 of the piece
                // land on [1000, 1256).
                if (last > first) {
                    wa.appendZeros(static_cast<std::size_t>(std::max(0L, first - at())));
                    wa.append(p.subspan(static_cast<std::size_t>(first - n),
                                        static_cast<std::size_t>(last - first)));
                }
                // Advances over dropped output too, or later pieces would land too early.
                n += static_cast<long>(p.size());
            };
            // Output per input is the speed: at 1.02, 1000 suspect samples become about 1020.
            auto resampler = Resampler::make(1.0, s.speed, 1, ResampleQuality::High);
            if (!resampler) return resampler.failure();
            for (long t = ts; t < te;) {
                if (control.cancelled()) return cancelled();
                const long take = std::min<long>(te - t, static_cast<long>(piece.size()));
                const std::span<float> p(piece.data(), static_cast<std::size_t>(take));
                w.read(static_cast<std::size_t>(t), p);
                if (Status st = resampler->process(p, sink); !st) return st.failure();
                t += take;
            }
            // Flushes output still held in the resampler, which would otherwise be replaced by
            // zeros below.
            if (Status st = resampler->finish(sink); !st) return st.failure();
        }
        // Brings wa up to oTo even when the suspect ran out early, so the next stretch starts from
        // a known end.
        if (oTo > at()) wa.appendZeros(static_cast<std::size_t>(oTo - at()));
        out.spans.emplace_back(oFrom, oTo);
        taken = oTo;
    }
    wa.appendZeros(static_cast<std::size_t>(no - at()));
    // Failures of the store while appending are not checked in the loop; this status is what
    // reports them.
    if (Status st = wa.finish(); !st) return st.failure();
    return out;
}

}  // namespace sonavell
