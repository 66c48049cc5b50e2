#include "catalogue/ShiftedLookup.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "catalogue/WorkPool.h"
#include "watermark/robust/RobustDetect.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell {

std::vector<double> shiftFactors() {
    std::vector<double> out;
    for (double c = kShiftStepCents; c <= kShiftMaxCents + 1e-9; c += kShiftStepCents)
        for (const double sign : {1.0, -1.0}) out.push_back(std::exp2(sign * c / 1200.0));
    return out;
}

std::span<const std::int16_t> shiftExcerpt(std::span<const std::int16_t> pcm, int rate, int channels) {
    const auto ch = static_cast<std::size_t>(std::max(1, channels));
    const std::size_t frames = pcm.size() / ch;
    const auto keep = static_cast<std::size_t>(kShiftExcerptSeconds * rate);
    if (frames <= keep) return pcm;
    return pcm.subspan((frames - keep) / 2 * ch, keep * ch);
}

Result<std::optional<ShiftedMatch>> lookupShifted(Catalogue& catalogue, const std::filesystem::path& suspect,
                                                  std::size_t best) {
    auto audio = readAudioFile(suspect);
    if (!audio) return fail(ErrorKind::Input, audio.error());
    const auto pcm = shiftExcerpt(
        std::span(reinterpret_cast<const std::int16_t*>(audio->pcm.data()), audio->pcm.size() / 2),
        audio->rate, audio->channels);
    // Every factor's fingerprint first, on a few threads (they are independent), then all their lookups in
    // one read of the catalogue.
    const std::vector<double> grid = shiftFactors();
    std::vector<std::vector<std::uint32_t>> made(grid.size());
    runPool(grid.size(), std::min(4, defaultJobs()), [&](std::size_t k) {
        const int declared = static_cast<int>(std::lround(audio->rate / grid[k]));
        if (auto items = fingerprintPcm(pcm, declared, audio->channels)) made[k] = std::move(*items);
    });
    std::vector<double> factors;
    std::vector<std::vector<std::uint32_t>> prints;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (made[k].empty()) continue;
        factors.push_back(grid[k]);
        prints.push_back(std::move(made[k]));
    }
    const std::vector<std::span<const std::uint32_t>> queries(prints.begin(), prints.end());
    auto all = catalogue.lookupAll(queries, best);
    if (!all) return all.failure();
    std::map<std::int64_t, ShiftedCandidate> bestOf;  // original -> its best factor
    for (std::size_t k = 0; k < factors.size(); ++k) {
        for (CatalogueMatch& m : (*all)[k]) {
            if (m.bitErrors > kSameRecordingBitErrors) continue;
            const auto it = bestOf.find(m.entry.id);
            if (it == bestOf.end() || m.bitErrors < it->second.match.bitErrors)
                bestOf[m.entry.id] = ShiftedCandidate{factors[k], std::move(m)};
        }
    }
    if (bestOf.empty()) return std::optional<ShiftedMatch>();
    std::optional<ShiftedMatch> found(std::in_place);
    for (auto& [id, c] : bestOf) found->candidates.push_back(std::move(c));
    std::sort(found->candidates.begin(), found->candidates.end(),
              [](const ShiftedCandidate& a, const ShiftedCandidate& b) {
                  return a.match.bitErrors < b.match.bitErrors;
              });
    if (found->candidates.size() > best) found->candidates.resize(best);
    RobustSignal s = robustMid({audio->pcm, audio->rate, audio->channels});
    found->mid = std::move(s.mid);
    found->rate = audio->rate;
    return found;
}

}  // namespace sonavell
