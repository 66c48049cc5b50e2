#include "catalogue/ShiftedLookup.h"

#include <cmath>

#include "watermark/robust/RobustDetect.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell {

std::vector<double> shiftFactors() {
    std::vector<double> out;
    for (double c = kShiftStepCents; c <= kShiftMaxCents + 1e-9; c += kShiftStepCents)
        for (const double sign : {1.0, -1.0}) out.push_back(std::exp2(sign * c / 1200.0));
    return out;
}

Result<std::optional<ShiftedMatch>> lookupShifted(Catalogue& catalogue, const std::filesystem::path& suspect,
                                                  std::size_t best) {
    auto audio = readAudioFile(suspect);
    if (!audio) return fail(ErrorKind::Input, audio.error());
    std::span<const std::int16_t> pcm(reinterpret_cast<const std::int16_t*>(audio->pcm.data()),
                                      audio->pcm.size() / 2);
    const auto frames = static_cast<std::size_t>(audio->frames());
    const auto keep = static_cast<std::size_t>(kShiftExcerptSeconds * audio->rate);
    if (frames > keep) {
        const auto ch = static_cast<std::size_t>(audio->channels);
        pcm = pcm.subspan((frames - keep) / 2 * ch, keep * ch);
    }
    std::optional<ShiftedMatch> found;
    for (const double f : shiftFactors()) {
        const int declared = static_cast<int>(std::lround(audio->rate / f));
        auto items = fingerprintPcm(pcm, declared, audio->channels);
        if (!items || items->empty()) continue;
        auto matches = catalogue.lookup(*items, best);
        if (!matches) return matches.failure();
        std::vector<CatalogueMatch> same;
        for (CatalogueMatch& m : *matches)
            if (m.bitErrors <= kSameRecordingBitErrors) same.push_back(std::move(m));
        if (same.empty()) continue;
        if (!found || same.front().bitErrors < found->matches.front().bitErrors) {
            if (!found) found.emplace();
            found->factor = f;
            found->matches = std::move(same);
        }
    }
    if (found) {
        RobustSignal s = robustMid({audio->pcm, audio->rate, audio->channels});
        found->mid = std::move(s.mid);
        found->rate = audio->rate;
    }
    return found;
}

}  // namespace sonavell
