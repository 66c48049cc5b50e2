/*
 * Finds the originals of a suspect that was sped up, slowed down or pitch-shifted. lookupShifted
 * has readShiftExcerpt decode the suspect's middle once, then fingerprints those same samples
 * under a different declared rate for each factor from shiftFactors. The prints go to the
 * catalogue in a single call, and for each original the factor with the fewest bit errors is kept.
 * shiftExcerpt cuts the same middle from samples already in memory.
 */
#include "catalogue/ShiftedLookup.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "catalogue/WorkPool.h"
#include "watermark/shared/AudioRead.h"
#include "watermark/shared/Samples.h"

namespace sonavell {

std::vector<double> shiftFactors() {
    std::vector<double> out;
    // The 1e-9 keeps the last step in if a fractional step size adds up with rounding error. Steps
    // of 10 up to 200 give 40 factors: 1.0058, 0.9942, 1.0116, 0.9885 and so on.
    for (double c = kShiftStepCents; c <= kShiftMaxCents + 1e-9; c += kShiftStepCents)
        for (const double sign : {1.0, -1.0}) out.push_back(std::exp2(sign * c / 1200.0));
    return out;
}

std::span<const std::int16_t> shiftExcerpt(std::span<const std::int16_t> pcm, int rate, int channels) {
    const auto ch = static_cast<std::size_t>(std::max(1, channels));
    const std::size_t frames = pcm.size() / ch;
    const auto keep = static_cast<std::size_t>(kShiftExcerptSeconds * rate);
    if (frames <= keep) return pcm;
    // The offset is halved in whole frames before it is multiplied by the channels, so the cut
    // starts on the first channel. For 60 s of stereo at 44100 Hz it skips 661500 frames, which is
    // 1323000 samples.
    return pcm.subspan((frames - keep) / 2 * ch, keep * ch);
}

Result<SuspectExcerpt> readShiftExcerpt(const std::filesystem::path& suspect, double seconds) {
    auto source = openAudioSource(suspect);
    if (!source) return fail(ErrorKind::Input, source.error());
    PcmStream& stream = **source;
    SuspectExcerpt out;
    out.rate = static_cast<int>(stream.format().sampleRate);
    out.channels = stream.format().channels;
    const auto frameBytes = static_cast<std::int64_t>(2 * std::max(1, out.channels));
    const auto keep = static_cast<std::int64_t>(kShiftExcerptSeconds * out.rate);
    const auto frames = static_cast<std::int64_t>(seconds * out.rate);
    // Bytes before the middle: 100 s of 16-bit stereo at 44100 Hz give (4410000 - 1323000) / 2 * 4
    // = 6174000. This rests on the caller's duration, so a stream that ends sooner than that
    // yields a shorter excerpt, possibly an empty one.
    std::int64_t skip = frames > keep ? (frames - keep) / 2 * frameBytes : 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> piece(1 << 16);
    const auto want = static_cast<std::size_t>(keep * frameBytes);
    while (bytes.size() < want) {
        // Through the part before the middle a piece at a time, then into the excerpt.
        const std::size_t ask = skip > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(skip, 1 << 16))
                                         : std::min(piece.size(), want - bytes.size());
        auto n = stream.read(std::span(piece).first(ask));
        if (!n) return fail(ErrorKind::Input, n.error());
        if (*n == 0) break;
        // A request is capped at what is left to skip, so no read mixes skipped bytes with excerpt
        // bytes.
        if (skip > 0)
            skip -= static_cast<std::int64_t>(*n);
        else
            bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<long>(*n));
    }
    // A stream that ends within a frame leaves a partial one, which is cut off here so that the
    // samples stay interleaved evenly.
    bytes.resize(bytes.size() / static_cast<std::size_t>(frameBytes) * static_cast<std::size_t>(frameBytes));
    out.pcm.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < out.pcm.size(); ++i) out.pcm[i] = sample16(bytes[2 * i], bytes[2 * i + 1]);
    return out;
}

Result<std::optional<ShiftedMatch>> lookupShifted(Catalogue& catalogue, const std::filesystem::path& suspect,
                                                  double seconds, std::size_t best) {
    auto excerpt = readShiftExcerpt(suspect, seconds);
    if (!excerpt) return excerpt.failure();
    const std::span<const std::int16_t> pcm(excerpt->pcm);
    const auto audio = &*excerpt;
    // Every factor's fingerprint first, on a few threads (they are independent), then all their lookups in
    // one read of the catalogue.
    const std::vector<double> grid = shiftFactors();
    std::vector<std::vector<std::uint32_t>> made(grid.size());
    runPool(grid.size(), std::min(4, defaultJobs()), [&](std::size_t k) {
        // Declaring a lower rate makes the same samples play slower: 44100 Hz at factor 1.0058 is
        // declared as 43846 Hz.
        const int declared = static_cast<int>(std::lround(audio->rate / grid[k]));
        // Each item writes its own slot of made, so no lock is needed. A failed fingerprint leaves
        // its slot empty and drops that factor alone.
        if (auto items = fingerprintPcm(pcm, declared, audio->channels)) made[k] = std::move(*items);
    });
    std::vector<double> factors;
    std::vector<std::vector<std::uint32_t>> prints;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        // Skipping here keeps factors and prints parallel, so that index k in the results below
        // still names the right factor.
        if (made[k].empty()) continue;
        factors.push_back(grid[k]);
        prints.push_back(std::move(made[k]));
    }
    // These spans point into prints, which must stay unchanged until the lookup returns.
    const std::vector<std::span<const std::uint32_t>> queries(prints.begin(), prints.end());
    auto all = catalogue.lookupAll(queries, best);
    if (!all) return all.failure();
    std::map<std::int64_t, ShiftedCandidate> bestOf;  // original -> its best factor
    for (std::size_t k = 0; k < factors.size(); ++k) {
        for (CatalogueMatch& m : (*all)[k]) {
            if (m.bitErrors > kSameRecordingBitErrors) continue;
            const auto it = bestOf.find(m.entry.id);
            // On equal bit errors the factor met first stays, which is the one nearer 1 in the
            // grid's order.
            if (it == bestOf.end() || m.bitErrors < it->second.match.bitErrors)
                bestOf[m.entry.id] = ShiftedCandidate{factors[k], std::move(m)};
        }
    }
    // Finding nothing is a success holding nullopt, distinct from the failures returned above.
    if (bestOf.empty()) return std::optional<ShiftedMatch>();
    std::optional<ShiftedMatch> found(std::in_place);
    for (auto& [id, c] : bestOf) found->candidates.push_back(std::move(c));
    std::sort(found->candidates.begin(), found->candidates.end(),
              [](const ShiftedCandidate& a, const ShiftedCandidate& b) {
                  return a.match.bitErrors < b.match.bitErrors;
              });
    // Different factors can bring in different originals, so together they may exceed the number
    // asked for.
    if (found->candidates.size() > best) found->candidates.resize(best);
    return found;
}

}  // namespace sonavell
