#include "watermark/blind/BlindMark.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <thread>

#include "watermark/blind/BlindGrid.h"
#include "watermark/blind/BlindMasking.h"
#include "watermark/blind/BlindPilotScan.h"
#include "watermark/blind/BlindSoftDecode.h"
#include "watermark/shared/FftwOwners.h"
#include "watermark/shared/Resampler.h"

namespace sonavell {

namespace {

constexpr double kRealisation = 0.375;  // share of a nominal dB change the detector sees (Hann in and out)
// Per-bin weights: mostly from the bin's power against the frame's (exponent 0.4, the change moved into
// weaker bins, which costs little energy), a quarter from the room the host's masking threshold leaves
// over the bin (the change moved to where it is masked). The first alone keeps the mark 10-17 dB above
// the threshold in the top bands on music; a quarter lowers that by about 2.4 dB for 0.25 dB of SNR, half
// by 4.3 dB for 0.75 dB and a little robustness to low-rate codecs.
constexpr double kWeightExponent = 0.4;
constexpr double kMaskingShare = 0.25;
constexpr std::size_t kCells = kBlindBins;

// No bin's weight exceeds a cap times the frame's mean, a lower one in the top-up pass: a weak bin's
// large change is cheap in energy but is what PEAQ hears. On eight music clips (the marked MP3's grade
// minus a plain re-encode's), normal with weights up to 4 in both passes cost 0.15 on average and 0.33 on
// the worst (quiet) clip; capped at 1.5 and 1 about 0.07 and 0.16, at 1.4 and 1 (on ten clips) 0.06 and
// 0.149, and the mark still read after every attack tried. Lower top-up caps, or first-pass caps of 1.25,
// lost a 10 s excerpt of speech; topping up to less than the margin
// lost speech under other music. Gentle keeps its weights: its grade costs little and its robustness has
// no room to spare.
struct Strength {
    double margin, firstCap, topUpCap, weightCap, topUpWeightCap;
};
Strength strengthOf(BlindStrength s) {
    return s == BlindStrength::Gentle ? Strength{2.15, 2.0, 1.0, 4.0, 4.0}
                                      : Strength{3.5, 3.0, 1.5, 1.4, 1.0};
}

// 10 log10(p) for p > 0, within 1e-4 dB: the analysis takes millions of these, the speed search most.
inline float decibels(float p) {
    const auto bits = std::bit_cast<std::uint32_t>(p);
    const auto exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u);  // in [1, 2)
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const float log2m =
        2.8853900817779268f * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7))));
    return 3.0102999566398120f * (exponent + log2m);
}

// Bins far below the frame's loudest are where a codec leaves holes or noise (and speech its pauses):
// their log power would swing by tens of dB and outvote the mark, so they are lifted to a floor under the
// frame's peak. The floor moves with the level, so volume changes nothing.
constexpr float kFloorBelowPeak = 40.0f;
void floorRow(float* row) {
    const float floor = *std::max_element(row, row + kCells) - kFloorBelowPeak;
    for (std::size_t k = 0; k < kCells; ++k) row[k] = std::max(row[k], floor);
}

std::vector<float> hann(int n) {
    std::vector<float> h(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        h[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    return h;
}

// Log power in dB of the band for frames at start + j * n, as many whole frames as fit (at most maxFrames),
// frames rescaled to 44.1 kHz bins: an n-sample frame at 44100 * n / 1024 Hz has the same bin spacing.
// `hop` scales the frame step (frames at start + round(j * n * hop)): a tempo change moves the frames in
// time and keeps their spectrum, so the detector reads it with the step scaled and the transform kept.
inline std::size_t frameStart(std::size_t j, std::size_t n, double hop) {
    return hop == 1.0 ? j * n : static_cast<std::size_t>(std::llround(static_cast<double>(j * n) * hop));
}

std::size_t spectraFrames(std::span<const float> x, std::size_t start, const RealFft& fft,
                          std::size_t maxFrames, double hop = 1.0) {
    const auto n = static_cast<std::size_t>(fft.size());
    if (start >= x.size()) return 0;
    if (hop == 1.0) return std::min((x.size() - start) / n, maxFrames);
    const std::size_t avail = x.size() - start;
    if (avail < n) return 0;
    auto frames =
        static_cast<std::size_t>(static_cast<double>(avail - n) / (static_cast<double>(n) * hop)) + 1;
    while (frames > 0 && frameStart(frames - 1, n, hop) + n > avail) --frames;
    return std::min(frames, maxFrames);
}

void logRow(const float* in, RealFft& fft, const std::vector<float>& win, float* row) {
    const auto n = static_cast<std::size_t>(fft.size());
    for (std::size_t i = 0; i < n; ++i) fft.time()[i] = in[i] * win[i];
    fft.forward();
    const float* X = fft.freqData() + 2 * kBlindLowBin;
    for (std::size_t k = 0; k < kCells; ++k)
        row[k] = decibels(X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1] + 1e-12f);
    floorRow(row);
}

void logSpectra(std::span<const float> x, std::size_t start, RealFft& fft, const std::vector<float>& win,
                std::size_t maxFrames, std::vector<float>& L, double hop = 1.0) {
    const auto n = static_cast<std::size_t>(fft.size());
    const std::size_t frames = spectraFrames(x, start, fft, maxFrames, hop);
    L.resize(frames * kCells);
    for (std::size_t j = 0; j < frames; ++j)
        logRow(x.data() + start + frameStart(j, n, hop), fft, win, &L[j * kCells]);
}

// highPass without a second buffer: the row before is kept as it was.
void highPassInPlace(std::vector<float>& L) {
    const std::size_t frames = L.size() / kCells;
    if (frames < 2) {
        std::fill(L.begin(), L.end(), 0.0f);
        return;
    }
    std::array<float, kCells> before{};
    for (std::size_t j = 0; j < frames; ++j) {
        float* row = &L[j * kCells];
        for (std::size_t k = 0; k < kCells; ++k) {
            const float here = row[k];
            float around;
            if (j == 0)
                around = row[kCells + k];
            else if (j + 1 == frames)
                around = before[k];
            else
                around = 0.5f * (before[k] + row[kCells + k]);
            before[k] = here;
            row[k] = here - around;
        }
    }
}

// highPass(logSpectra(...)) row by row, three rows held: a whole window's rows would be megabytes.
// fn(j, row) sees the rows in order; returns how many there were.
template <class Fn>
std::size_t forEachHighPassRow(std::span<const float> x, std::size_t start, RealFft& fft,
                               const std::vector<float>& win, Fn&& fn, double hop = 1.0) {
    const auto n = static_cast<std::size_t>(fft.size());
    const std::size_t frames = spectraFrames(x, start, fft, SIZE_MAX, hop);
    std::array<std::array<float, kCells>, 3> L{};
    std::array<float, kCells> D{};
    if (frames < 2) {
        if (frames == 1) fn(std::size_t{0}, D.data());
        return frames;
    }
    const auto at = [&](std::size_t j) -> std::array<float, kCells>& { return L[j % 3]; };
    logRow(x.data() + start, fft, win, at(0).data());
    logRow(x.data() + start + frameStart(1, n, hop), fft, win, at(1).data());
    for (std::size_t j = 0; j < frames; ++j) {
        if (j + 1 < frames && j > 0)
            logRow(x.data() + start + frameStart(j + 1, n, hop), fft, win, at(j + 1).data());
        const std::array<float, kCells>& here = at(j);
        for (std::size_t k = 0; k < kCells; ++k) {
            float around;
            if (j == 0)
                around = at(1)[k];
            else if (j + 1 == frames)
                around = at(j - 1)[k];
            else
                around = 0.5f * (at(j - 1)[k] + at(j + 1)[k]);
            D[k] = here[k] - around;
        }
        fn(j, static_cast<const float*>(D.data()));
    }
    return frames;
}

// Each frame's log power against the mean of its neighbours (a single neighbour at either end).
void highPass(const std::vector<float>& L, std::vector<float>& D) {
    const std::size_t frames = L.size() / kCells;
    D.assign(L.size(), 0.0f);
    if (frames < 2) return;
    for (std::size_t j = 0; j < frames; ++j) {
        for (std::size_t k = 0; k < kCells; ++k) {
            const float here = L[j * kCells + k];
            float around;
            if (j == 0)
                around = L[kCells + k];
            else if (j + 1 == frames)
                around = L[(j - 1) * kCells + k];
            else
                around = 0.5f * (L[(j - 1) * kCells + k] + L[(j + 1) * kCells + k]);
            D[j * kCells + k] = here - around;
        }
    }
}

}  // namespace

std::string_view blindStrengthName(BlindStrength s) {
    return s == BlindStrength::Gentle ? "gentle" : "normal";
}

std::optional<BlindStrength> parseBlindStrength(std::string_view name) {
    // Case is ignored, as in mode names.
    for (const BlindStrength s : kBlindStrengths) {
        if (std::ranges::equal(blindStrengthName(s), name, [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) ==
                       std::tolower(static_cast<unsigned char>(y));
            }))
            return s;
    }
    return std::nullopt;
}

BlindLayout::BlindLayout(const BlindKey& key) {
    constexpr std::size_t F = kBlindBlockFrames;
    up_.resize(F * kBlindPairs);
    down_.resize(F * kBlindPairs);
    std::vector<std::uint8_t> order(kBlindBins);
    for (std::size_t r = 0; r < F; ++r) {
        std::iota(order.begin(), order.end(), std::uint8_t{0});
        BlindRng(key, kStreamPairs, r).shuffle(std::span(order));
        for (std::size_t p = 0; p < kBlindPairs; ++p) {
            up_[r * kBlindPairs + p] = order[2 * p];
            down_[r * kBlindPairs + p] = order[2 * p + 1];
        }
    }
    std::vector<std::uint32_t> slots(F * kBlindDataPairs);
    std::iota(slots.begin(), slots.end(), 0u);
    BlindRng(key, kStreamInterleave).shuffle(std::span(slots));
    bit_.resize(slots.size());
    for (std::size_t q = 0; q < slots.size(); ++q)
        bit_[q] = static_cast<std::uint16_t>(slots[q] % kBlindCodedBits);
    BlindRng pilot(key, kStreamPilot);
    pilotSign_.resize(kBlindPilotGroups);
    for (int& s : pilotSign_) s = 1 - 2 * pilot.bit();
}

struct BlindMarker::Impl {
    std::vector<std::uint8_t> coded;
    BlindLayout layout;
    Strength st;
    std::size_t ch;
    RealFft fft{kBlindFrame};
    std::vector<float> win = hann(kBlindFrame);
    BlindMasking masking;
    std::array<std::size_t, kCells> cellBand{};
    std::array<float, BlindMasking::kBins> power{};
    std::array<float, BlindMasking::kBands> threshold{};
    // Per block, reused: log spectra of the analysed frames, the masking room of their bins (natural log of
    // the amplitude ratio), weights, gains, unit sums.
    std::vector<float> L, room, D, w, gain;
    std::vector<double> vSum, wSum, nSum, pv, pw, pn;

    Impl(std::vector<std::uint8_t> c, const BlindKey& key, BlindStrength strength, int channels)
        : coded(std::move(c)), layout(key), st(strengthOf(strength)), ch(static_cast<std::size_t>(channels)) {
        for (std::size_t k = 0; k < kCells; ++k)
            cellBand[k] = static_cast<std::size_t>(masking.bandOf(static_cast<int>(kBlindLowBin + k)));
    }

    // Log spectrum of the channels' mean of one frame into row r of L, its masking room into row r of room.
    void analyse(const float* x, std::size_t r) {
        for (std::size_t i = 0; i < kBlindFrame; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < ch; ++c) sum += x[i * ch + c];
            fft.time()[i] = sum / static_cast<float>(ch) * win[i];
        }
        fft.forward();
        const std::complex<float>* X = fft.freq();
        for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::norm(X[k]);
        masking.thresholds(power, threshold);
        float* row = &L[r * kCells];
        float* roomRow = &room[r * kCells];
        for (std::size_t k = 0; k < kCells; ++k) {
            const float p = power[kBlindLowBin + k] + 1e-12f;
            row[k] = decibels(p);
            roomRow[k] = 0.5f * std::log((threshold[cellBand[k]] + 1e-12f) / p);
        }
        floorRow(row);
    }

    void pass(std::span<float> block, std::span<const float> before, std::span<const float> after, double cap,
              double weightCap) {
        const std::size_t N = kBlindFrame, frameLen = N * ch;
        const std::size_t frames = block.size() / frameLen;
        const std::size_t lead = before.empty() ? 0 : 1;
        const std::size_t total = frames + lead + (after.empty() ? 0 : 1);
        L.resize(total * kCells);
        room.resize(total * kCells);
        if (lead) analyse(before.data(), 0);
        for (std::size_t j = 0; j < frames; ++j) analyse(block.data() + j * frameLen, j + lead);
        if (!after.empty()) analyse(after.data(), frames + lead);
        highPass(L, D);
        // The weights' log, made relative to the frame's mean: the amplitudes below set the scale.
        w.resize(frames * kCells);
        std::array<double, kCells> logW{};
        for (std::size_t j = 0; j < frames; ++j) {
            const float* lj = &L[(j + lead) * kCells];
            const float* rj = &room[(j + lead) * kCells];
            double mean = 0.0;
            for (std::size_t k = 0; k < kCells; ++k) {
                logW[k] = (1.0 - kMaskingShare) * -kWeightExponent * lj[k] * std::numbers::ln10 / 10.0 +
                          kMaskingShare * rj[k];
                mean += logW[k];
            }
            mean /= kCells;
            for (std::size_t k = 0; k < kCells; ++k)
                w[j * kCells + k] = static_cast<float>(std::clamp(std::exp(logW[k] - mean), 0.25, weightCap));
        }
        vSum.assign(kBlindCodedBits, 0.0);
        wSum.assign(kBlindCodedBits, 0.0);
        nSum.assign(kBlindCodedBits, 0.0);
        pv.assign(kBlindPilotGroups, 0.0);
        pw.assign(kBlindPilotGroups, 0.0);
        pn.assign(kBlindPilotGroups, 0.0);
        const auto sign = [&](std::size_t bit) { return coded[bit] ? -1.0 : 1.0; };
        for (std::size_t j = 0; j < frames; ++j) {
            const int r = static_cast<int>(j);
            const float* d = &D[(j + lead) * kCells];
            const float* wj = &w[j * kCells];
            const auto g = static_cast<std::size_t>(r / kBlindPilotGroup);
            const double ps = layout.pilotSign(r);
            for (int p = 0; p < kBlindPairs; ++p) {
                const int u = layout.up(r, p), dn = layout.down(r, p);
                const double v = d[u] - d[dn];
                const double wp = wj[u] + wj[dn];
                if (p < kBlindPilotPairs) {
                    pv[g] += v * ps;
                    pw[g] += wp;
                    pn[g] += 1.0;
                } else {
                    const auto bit = static_cast<std::size_t>(layout.codedBit(r, p - kBlindPilotPairs));
                    vSum[bit] += v * sign(bit);
                    wSum[bit] += wp;
                    nSum[bit] += 1.0;
                }
            }
        }
        // Informed embedding: each unit gets just what lifts it to the margin, within the pass's cap.
        const auto amplitude = [&](double v, double wsum, double n) {
            if (n == 0.0) return 0.0;
            return std::clamp((st.margin * n - v) / (kRealisation * std::max(wsum, 1e-9)), 0.0, cap);
        };
        gain.resize(frames * kCells);
        for (std::size_t j = 0; j < frames; ++j) {
            const int r = static_cast<int>(j);
            const float* wj = &w[j * kCells];
            float* gj = &gain[j * kCells];
            const auto g = static_cast<std::size_t>(r / kBlindPilotGroup);
            const double pilotAmp = amplitude(pv[g], pw[g], pn[g]) * layout.pilotSign(r);
            for (int p = 0; p < kBlindPairs; ++p) {
                double a = pilotAmp;
                if (p >= kBlindPilotPairs) {
                    const auto bit = static_cast<std::size_t>(layout.codedBit(r, p - kBlindPilotPairs));
                    a = amplitude(vSum[bit], wSum[bit], nSum[bit]) * sign(bit);
                }
                const int u = layout.up(r, p), dn = layout.down(r, p);
                gj[u] = static_cast<float>(a * wj[u]);
                gj[dn] = static_cast<float>(-a * wj[dn]);
            }
        }
        // Synthesis per channel: the gains applied to the Hann-windowed frame, windowed by Hann again.
        // Hann windows at hop N only touch, so every frame is changed on its own.
        std::array<float, kCells> factor{};
        for (std::size_t j = 0; j < frames; ++j) {
            for (std::size_t k = 0; k < kCells; ++k)
                factor[k] = std::exp2(gain[j * kCells + k] *
                                      static_cast<float>(std::numbers::log2e * std::numbers::ln10 / 20.0)) -
                            1.0f;
            for (std::size_t c = 0; c < ch; ++c) {
                float* x = block.data() + j * frameLen + c;
                for (std::size_t i = 0; i < N; ++i) fft.time()[i] = x[i * ch] * win[i];
                fft.forward();
                std::complex<float>* X = fft.freq();
                std::fill(X, X + kBlindLowBin, std::complex<float>{});
                for (std::size_t k = 0; k < kCells; ++k) X[kBlindLowBin + k] *= factor[k];
                std::fill(X + kBlindLowBin + kCells, X + N / 2 + 1, std::complex<float>{});
                fft.inverse();
                for (std::size_t i = 0; i < N; ++i)
                    x[i * ch] += fft.time()[i] * win[i] / static_cast<float>(N);
            }
        }
    }
};

Result<BlindMarker> BlindMarker::create(std::span<const std::uint8_t> payload, BlindStrength strength,
                                        const BlindKey& key, int channels) {
    auto message = blindFrameMessage(payload, key);
    if (!message) return message.failure();
    return BlindMarker(std::make_unique<Impl>(blindConvEncode(*message), key, strength, channels));
}

BlindMarker::BlindMarker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BlindMarker::BlindMarker(BlindMarker&&) noexcept = default;
BlindMarker& BlindMarker::operator=(BlindMarker&&) noexcept = default;
BlindMarker::~BlindMarker() = default;

void BlindMarker::markBlock(std::span<float> block, std::span<const float> before,
                            std::span<const float> after) {
    const std::size_t frameLen = kBlindFrame * impl_->ch;
    const std::size_t frames = std::min<std::size_t>(block.size() / frameLen, kBlindBlockFrames);
    if (frames + (before.empty() ? 0 : 1) + (after.empty() ? 0 : 1) < 3) return;
    const std::span<float> whole = block.first(frames * frameLen);
    // Two passes: the second measures the marked block and tops up the bits that still miss the margin.
    const Strength& st = impl_->st;
    impl_->pass(whole, before, after, st.firstCap, st.weightCap);
    impl_->pass(whole, before, after, st.topUpCap, st.topUpWeightCap);
}

Result<BlindEmbedStats> blindEmbed(std::span<float> audio, int channels,
                                   std::span<const std::uint8_t> payload, BlindStrength strength,
                                   const BlindKey& key) {
    auto marker = BlindMarker::create(payload, strength, key, channels);
    if (!marker) return marker.failure();
    const std::size_t frameLen = kBlindFrame * static_cast<std::size_t>(channels);
    const std::size_t frames = audio.size() / frameLen;
    BlindEmbedStats stats;
    stats.frames = static_cast<std::int64_t>(frames);
    stats.blocks = static_cast<double>(frames) / kBlindBlockFrames;
    for (std::size_t first = 0; first < frames; first += kBlindBlockFrames) {
        const std::size_t count = std::min<std::size_t>(kBlindBlockFrames, frames - first);
        const std::span<float> block = audio.subspan(first * frameLen, count * frameLen);
        const std::span<const float> before =
            first > 0 ? std::span<const float>(audio.subspan((first - 1) * frameLen, frameLen))
                      : std::span<const float>{};
        const std::span<const float> after =
            first + count < frames
                ? std::span<const float>(audio.subspan((first + count) * frameLen, frameLen))
                : std::span<const float>{};
        marker->markBlock(block, before, after);
    }
    return stats;
}

std::vector<float> blindResample(std::span<const float> mono, double from, double to) {
    // The band's top bin (4953 Hz) and its window's main lobe stay flat at the detector's rate.
    return resampleAll(mono, from, to, 1, ResampleQuality::HighWide);
}

namespace {

// The detector's working set: the layout, the pilot's spectrum over the block's frames, transforms.
class Detector {
public:
    explicit Detector(const BlindKey& key) : key_(key), layout_(key), pilot_(layout_) {}

    // z-scores of the pilot correlation for every block phase of D's first frame.
    std::vector<double> pilotScan(const std::vector<float>& D) { return pilot_.scan(D); }

    // Sum of D over every block copy, row (j + phase) mod F, into a buffer of the detector's own.
    const std::vector<double>& fold(const std::vector<float>& D, std::size_t phase,
                                    std::vector<int>* count = nullptr) {
        const std::size_t F = kBlindBlockFrames, frames = D.size() / kCells;
        std::vector<double>& out = folded_;
        out.assign(F * kCells, 0.0);
        if (count) count->assign(F, 0);
        for (std::size_t j = 0; j < frames; ++j) {
            const std::size_t r = (j + phase) % F;
            for (std::size_t k = 0; k < kCells; ++k) out[r * kCells + k] += D[j * kCells + k];
            if (count) ++(*count)[r];
        }
        return out;
    }

    double pilotScore(const std::vector<double>& folded) const {
        double s = 0.0;
        for (int r = 0; r < kBlindBlockFrames; ++r) {
            const double sign = layout_.pilotSign(r);
            const double* row = &folded[static_cast<std::size_t>(r) * kCells];
            for (int p = 0; p < kBlindPilotPairs; ++p)
                s += sign * (row[layout_.up(r, p)] - row[layout_.down(r, p)]);
        }
        return s;
    }

    using Decoded = BlindDecoded;

    // Folds every frame from `shift` on at `phase`, as fold(spectra(x, shift, ...)) would, and decodes.
    Decoded decode(std::span<const float> x, std::size_t shift, std::size_t phase) {
        constexpr std::size_t F = kBlindBlockFrames;
        std::vector<int> count(F, 0);
        std::vector<double>& folded = folded_;
        folded.assign(F * kCells, 0.0);
        forEachHighPassRow(
            x, shift, fft_, win_,
            [&](std::size_t j, const float* d) {
                const std::size_t r = (j + phase) % F;
                for (std::size_t k = 0; k < kCells; ++k) folded[r * kCells + k] += d[k];
                ++count[r];
            },
            hop_);
        return decodeFolded(folded, count);
    }

    Decoded decodeFolded(const std::vector<double>& folded, const std::vector<int>& count) {
        return blindDecodeFolded(layout_, key_, folded, count);
    }

    // Sync, refinement and decoding of one mono 44.1 kHz signal at speed 1.
    // `throughout`: the sync reads every six blocks, not the first six alone, so a marked stretch later in
    // a long window is found too.
    BlindDetection search(std::span<const float> x, bool throughout = false) {
        return readCandidates(x, syncCandidates(x, throughout));
    }

    // A block grid the sync found: its pilot z, frame shift and block phase.
    struct Candidate {
        double z;
        std::size_t shift, phase;
        std::size_t from;  // the sample its six blocks start at: a whole number of blocks
    };
    static constexpr std::size_t kCandidates = 3;

    // The sync: at each frame shift, the kCandidates best block phases over the first six blocks (every six
    // blocks `throughout`), best first.
    std::vector<Candidate> syncCandidates(std::span<const float> x, bool throughout) {
        constexpr std::size_t N = kBlindScanFrame, F = kBlindBlockFrames;
        std::vector<Candidate> cands;
        const double step = static_cast<double>(N) * hop_;
        const auto span = static_cast<std::size_t>(std::llround(static_cast<double>(kSyncFrames) * step));
        const auto shifts = static_cast<std::size_t>(std::ceil(step));
        const std::size_t spans = throughout ? std::max<std::size_t>(1, (x.size() + span - 1) / span) : 1;
        for (std::size_t from = 0; from < spans * span; from += span) {
            for (std::size_t shift = 0; shift < shifts; shift += kShiftStep) {
                const std::vector<float>& D = spectra(x, from + shift, fft_, win_, kSyncFrames);
                if (D.size() / kCells < 8) continue;
                const std::vector<double> z = pilotScan(D);
                std::vector<std::size_t> idx(F);
                std::iota(idx.begin(), idx.end(), 0u);
                std::partial_sort(idx.begin(), idx.begin() + kCandidates, idx.end(),
                                  [&](std::size_t a, std::size_t b) { return z[a] > z[b]; });
                for (std::size_t i = 0; i < kCandidates; ++i)
                    cands.push_back({z[idx[i]], shift, idx[i], from});
            }
        }
        std::sort(cands.begin(), cands.end(),
                  [](const Candidate& a, const Candidate& b) { return a.z > b.z; });
        return cands;
    }

    // The best candidates in turn: the grid refined on the two blocks where the sync found it, then every
    // block folded on it and decoded (the first also looked at for a cut), until a CRC passes.
    BlindDetection readCandidates(std::span<const float> x, const std::vector<Candidate>& cands) {
        constexpr std::size_t N = kBlindScanFrame, F = kBlindBlockFrames;
        const double step = static_cast<double>(N) * hop_;
        BlindDetection out;
        if (cands.empty()) return out;
        out.pilotZ = cands.front().z;
        const auto blockSamples = std::llround(static_cast<double>(F) * step);
        // Refinement reads the two blocks where the candidate's sync found it.
        std::size_t from = 0;
        const auto scoreAt = [&](std::int64_t p) {
            const auto [shift, phase] = split(p);
            const std::vector<float>& D = spectra(x, from + shift, fft_, win_, kRefineFrames);
            return pilotScore(fold(D, phase));
        };
        std::vector<std::pair<std::size_t, std::size_t>> tried;
        for (std::size_t c = 0; c < std::min(kCandidates, cands.size()); ++c) {
            from = cands[c].from;
            const std::int64_t best = refine(static_cast<std::int64_t>(cands[c].shift) -
                                                 std::llround(static_cast<double>(cands[c].phase) * step),
                                             scoreAt);
            const auto at = split(best);
            if (std::find(tried.begin(), tried.end(), at) != tried.end()) continue;
            tried.push_back(at);
            ++out.candidates;
            Decoded d = decode(x, at.first, at.second);
            // Cuts are looked for on the signal's own time scale only.
            if (!d.payload && c == 0 && hop_ == 1.0) d = spliced(x, best, out.candidates);
            if (d.payload) {
                out.payload = d.payload;
                out.pilotZ = cands[c].z;
                out.quality = d.quality;
                out.rawErrorRate = d.rawErrorRate;
                out.offset = ((best % blockSamples) + blockSamples) % blockSamples;
                if (out.offset > blockSamples / 2)
                    out.offset -= blockSamples;  // a few samples early, not a block late
                out.offset =
                    std::llround(static_cast<double>(out.offset) * kBlindSampleRate / kBlindScanRate);
                return out;
            }
        }
        return out;
    }

    std::pair<std::size_t, std::size_t> split(std::int64_t p) const { return blindSplitOrigin(p, hop_); }

    template <class Score>
    static std::int64_t refine(std::int64_t origin, const Score& score) {
        return blindRefineOrigin(origin, score);
    }

    // Where a grid fits the audio: per scan frame of N samples (frame t holds the frame that starts in
    // [tN - N/2, tN + N/2)), the pilot summed over kFitReach frames either side in robust deviations of
    // one frame's pilot. A marked stretch on the grid scores several deviations, anything else about 0.
    struct Grid {
        std::int64_t origin;
        std::vector<float> fit;
    };
    static constexpr std::size_t kFitReach = 64;
    static std::size_t timeFrame(std::size_t sample) {
        return (sample + kBlindScanFrame / 2) / kBlindScanFrame;
    }

    Grid gridFit(std::span<const float> x, std::int64_t origin) {
        const auto [shift, phase] = split(origin);
        std::vector<double> pilot(spectraFrames(x, shift, fft_, SIZE_MAX));
        const std::size_t frames = pilot.size();
        Grid g{origin, std::vector<float>(x.size() / kBlindScanFrame + 2, -1e9f)};
        if (frames == 0) return g;
        forEachHighPassRow(x, shift, fft_, win_, [&, phase = phase](std::size_t j, const float* row) {
            const int r = static_cast<int>((j + phase) % kBlindBlockFrames);
            double s = 0.0;
            for (int p = 0; p < kBlindPilotPairs; ++p) s += row[layout_.up(r, p)] - row[layout_.down(r, p)];
            pilot[j] = layout_.pilotSign(r) * s;
        });
        const double mid = blindMedian(pilot);
        std::vector<double> dev(frames);
        for (std::size_t j = 0; j < frames; ++j) dev[j] = std::abs(pilot[j] - mid);
        const double sd = 1.4826 * blindMedian(dev) + 1e-9;
        std::vector<double> sum(frames + 1, 0.0);
        for (std::size_t j = 0; j < frames; ++j) sum[j + 1] = sum[j] + pilot[j];
        for (std::size_t j = 0; j < frames; ++j) {
            const std::size_t lo = j > kFitReach ? j - kFitReach : 0,
                              hi = std::min(frames, j + kFitReach + 1);
            g.fit[timeFrame(shift + j * kBlindScanFrame)] =
                static_cast<float>((sum[hi] - sum[lo]) / (sd * std::sqrt(static_cast<double>(hi - lo))));
        }
        return g;
    }

    // Adds the frames of the grid at `origin` whose scan frame is `owner[t] == label` into folded/count.
    void foldOwned(std::span<const float> x, const Grid& grid, const std::vector<int>& owner, int label,
                   std::vector<double>& folded, std::vector<int>& count) {
        const auto [shift, phase] = split(grid.origin);
        forEachHighPassRow(x, shift, fft_, win_,
                           [&, shift = shift, phase = phase](std::size_t j, const float* d) {
                               const std::size_t t = timeFrame(shift + j * kBlindScanFrame);
                               if (t >= owner.size() || owner[t] != label) return;
                               const std::size_t r = (j + phase) % kBlindBlockFrames;
                               for (std::size_t k = 0; k < kCells; ++k) folded[r * kCells + k] += d[k];
                               ++count[r];
                           });
    }

    // The best grid over the scan frames where `open[t]`: every frame shift and block phase through the
    // correlator as in the sync, then refinement, on those frames alone. Its origin and pilot z.
    std::optional<std::pair<std::int64_t, double>> findGrid(std::span<const float> x,
                                                            const std::vector<char>& open) {
        constexpr std::size_t N = kBlindScanFrame;
        const auto first = std::find(open.begin(), open.end(), char{1});
        if (first == open.end()) return std::nullopt;
        const auto t0 = static_cast<std::size_t>(first - open.begin());
        const std::size_t j0 = t0 > 0 ? t0 - 1 : 0;  // the frame just before, whatever the shift
        // Zeroes the rows of D (first frame at sample `start`) outside the open frames; how many stay.
        const auto mask = [&](std::size_t start, std::vector<float>& D) {
            std::size_t kept = 0;
            for (std::size_t j = 0; j < D.size() / kCells; ++j) {
                const std::size_t t = timeFrame(start + j * N);
                if (t < open.size() && open[t]) {
                    ++kept;
                    continue;
                }
                std::fill_n(D.begin() + static_cast<long>(j * kCells), kCells, 0.0f);
            }
            return kept;
        };
        double bestZ = 0.0;
        std::int64_t best = 0;
        for (std::size_t shift = 0; shift < N; shift += kShiftStep) {
            const std::size_t start = shift + j0 * N;
            spectra(x, start, fft_, win_, kSyncFrames);
            if (mask(start, D_) < kMinGridFrames) return std::nullopt;
            const std::vector<double> z = pilotScan(D_);
            const auto top = std::max_element(z.begin(), z.end());
            if (*top > bestZ) {
                bestZ = *top;
                best = static_cast<std::int64_t>(start) -
                       static_cast<std::int64_t>(top - z.begin()) * static_cast<std::int64_t>(N);
            }
        }
        if (bestZ < kMinGridZ) return std::nullopt;
        const auto scoreAt = [&](std::int64_t p) {
            const auto [shift, phase] = split(p);
            const std::size_t start = shift + j0 * N;
            spectra(x, start, fft_, win_, kRefineFrames);
            mask(start, D_);
            return pilotScore(fold(D_, (phase + j0) % kBlindBlockFrames));
        };
        return std::pair{refine(best, scoreAt), bestZ};
    }

    // A cut from the middle leaves the blocks after it on another grid, and folded on the first grid
    // they only add noise. The frames the first grid does not fit are searched for a second grid (and
    // those neither fits for a third); each frame is folded on the grid that fits it best, frames no
    // grid fits are left out. One CRC check per grid added; with none found, one for the first grid's
    // own frames alone (a marked excerpt spliced into other audio).
    Decoded spliced(std::span<const float> x, std::int64_t origin, int& checks) {
        constexpr std::size_t F = kBlindBlockFrames;
        constexpr auto blockSamples = static_cast<std::int64_t>(kBlindScanFrame * F);
        std::vector<Grid> grids{gridFit(x, origin)};
        const std::size_t frames = grids.front().fit.size();
        // Each scan frame's grid: the best fit above 0, else -1; `open`: no grid fits better than 1.
        std::vector<int> owner(frames, -1);
        std::vector<char> open(frames, 0);
        const auto assign = [&] {
            for (std::size_t t = 0; t < frames; ++t) {
                float bestFit = 0.0f;
                owner[t] = -1;
                for (std::size_t g = 0; g < grids.size(); ++g) {
                    if (grids[g].fit[t] > bestFit) {
                        bestFit = grids[g].fit[t];
                        owner[t] = static_cast<int>(g);
                    }
                }
                open[t] = bestFit <= 1.0f && t < x.size() / kBlindScanFrame;
            }
        };
        const auto decodeOwned = [&] {
            std::vector<double> folded(F * kCells, 0.0);
            std::vector<int> count(F, 0);
            for (std::size_t g = 0; g < grids.size(); ++g)
                foldOwned(x, grids[g], owner, static_cast<int>(g), folded, count);
            ++checks;
            return decodeFolded(folded, count);
        };
        assign();
        while (grids.size() < kMaxGrids) {
            const auto next = findGrid(x, open);
            if (!next) break;
            const bool known = std::any_of(grids.begin(), grids.end(), [&](const Grid& g) {
                const std::int64_t d =
                    (((next->first - g.origin) % blockSamples) + blockSamples) % blockSamples;
                return std::min(d, blockSamples - d) < static_cast<std::int64_t>(kBlindScanFrame);
            });
            if (known) break;
            grids.push_back(gridFit(x, next->first));
            assign();
            Decoded d = decodeOwned();
            if (d.payload) return d;
        }
        if (grids.size() > 1) return {};
        if (static_cast<std::size_t>(std::count(open.begin(), open.end(), char{1})) < kMinGridFrames)
            return {};
        return decodeOwned();
    }

    // Best pilot z of the detector's signal read with its frequencies scaled back by `freq` (the copy
    // resampled) and frames `hop` steps apart, over the first `blocks` blocks.
    double scaleScore(std::span<const float> small, double freq, double hop, std::size_t blocks) {
        RealFft& fft = fft_;
        const std::vector<float>& win = win_;
        const std::size_t n = kBlindScanFrame;
        const auto want = static_cast<std::size_t>(
            std::ceil(static_cast<double>(blocks * kBlindBlockFrames + 1) * static_cast<double>(n) * hop));
        std::span<const float> y = small;
        if (freq != 1.0) {
            std::vector<float>& r = resampled_;
            r.resize(std::min(want, static_cast<std::size_t>(static_cast<double>(small.size()) * freq)));
            // A product, not a quotient, per sample: the scan reads millions of them.
            const double step = 1.0 / freq;
            const std::size_t last = small.size() - 1;
            for (std::size_t i = 0; i < r.size(); ++i) {
                const double t = static_cast<double>(i) * step;
                const auto i0 = static_cast<std::size_t>(t);
                const auto f = static_cast<float>(t - static_cast<double>(i0));
                const float a = small[std::min(i0, last)], b = small[std::min(i0 + 1, last)];
                r[i] = a + (b - a) * f;
            }
            y = r;
        } else {
            y = small.first(std::min(want, small.size()));
        }
        const double saved = hop_;
        hop_ = hop;
        double best = 0.0;
        const double quarter = static_cast<double>(n) * hop / 4;
        for (int q = 0; q < 4; ++q) {
            const auto shift = static_cast<std::size_t>(std::llround(q * quarter));
            const std::vector<float>& D = spectra(y, shift, fft, win, blocks * kBlindBlockFrames);
            if (D.size() / kCells < 8) continue;
            const std::vector<double> z = pilotScan(D);
            best = std::max(best, *std::max_element(z.begin(), z.end()));
        }
        hop_ = saved;
        return best;
    }

    // The frame step of the searches and decoding, in frames: 1 but for a tempo or pitch change.
    void setHop(double hop) { hop_ = hop; }

    const BlindKey& key() const { return key_; }

private:
    static constexpr std::size_t kShiftStep = kBlindScanFrame / 8;
    // Sync looks at the first six blocks (71 s) and refinement at two: enough pilot to place the grid,
    // and a long file costs little more than its decoding. Decoding then folds every block.
    static constexpr std::size_t kSyncFrames = 6 * kBlindBlockFrames, kRefineFrames = 2 * kBlindBlockFrames;
    // A second or third grid: at least two seconds of frames, a pilot z unmarked audio seldom reaches.
    static constexpr std::size_t kMaxGrids = 3, kMinGridFrames = 86;
    static constexpr double kMinGridZ = 4.0;

    BlindKey key_;
    BlindLayout layout_;
    RealFft fft_{kBlindScanFrame};
    BlindPilotScan pilot_;
    std::vector<float> win_ = hann(kBlindScanFrame);
    std::vector<float> D_;  // reused: fresh buffers this size cost the kernel more than the transforms
    std::vector<double> folded_;
    std::vector<float> resampled_;
    double hop_ = 1.0;

    const std::vector<float>& spectra(std::span<const float> x, std::size_t start, RealFft& fft,
                                      const std::vector<float>& win, std::size_t maxFrames) {
        logSpectra(x, start, fft, win, maxFrames, D_, hop_);
        highPassInPlace(D_);
        return D_;
    }
};

// blindResample(scan, 1.0, speed) into `out`: the speeds' copies share one buffer, sized once for the
// fastest, so the window and one copy at a time are all the search holds.
void resampleInto(std::span<const float> scan, double speed, std::vector<float>& out) {
    out.clear();
    auto r = Resampler::make(1.0, speed, 1, ResampleQuality::HighWide);
    if (!r || !r->process(scan, out) || !r->finish(out)) out.clear();
}

// Searches at other scales after the search at scale 1: each at most five CRC checks.
constexpr std::size_t kScaledSearches = 3;

// How a copy's time and frequencies were scaled. A speed change scales both; a tempo change (pitch kept)
// the time alone, a pitch shift (tempo kept) the frequencies alone. The detector resamples by freq()
// (the frequencies put back; the time then runs `pitch / tempo` times as fast as the mark's) and reads
// frames hop() steps apart.
struct Scale {
    enum Kind { Speed, Tempo, Pitch } kind = Speed;
    double factor = 1.0;
    double freq() const { return kind == Tempo ? 1.0 : factor; }
    double hop() const { return kind == Speed ? 1.0 : kind == Tempo ? 1.0 / factor : factor; }
    Scale at(double f) const { return {kind, f}; }
};

// Pilot scores of the scales, best first, shared between two threads (each with its own transforms).
std::vector<std::pair<double, Scale>> scoreScales(const BlindKey& key, std::span<const float> small,
                                                  const std::vector<Scale>& scales, std::size_t blocks) {
    std::vector<std::pair<double, Scale>> scored(scales.size());
    // Both planned here, in this order: FFTW's plans depend on what it planned before, and plans made on
    // two threads at once came out in either order, moving the last bits of the scores and with them the
    // scale found (a +50 cent copy read at 43 or 49 cents from run to run).
    Detector detectors[2] = {Detector(key), Detector(key)};
    const auto work = [&](std::size_t first, std::size_t step) {
        Detector& det = detectors[first];
        for (std::size_t i = first; i < scales.size(); i += step)
            scored[i] = {det.scaleScore(small, scales[i].freq(), scales[i].hop(), blocks), scales[i]};
    };
    {
        std::jthread other(work, 1, 2);
        work(0, 2);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    return scored;
}

// The scan's loudest stretch of three blocks, which the scale search reads: a quiet intro has lost its
// pilot to the codec.
std::span<const float> loudestStretch(std::span<const float> scan) {
    const std::size_t window = 3 * kBlindBlockFrames * kBlindScanFrame, hop = window / 6;
    std::size_t bestStart = 0;
    double bestEnergy = -1.0;
    for (std::size_t start = 0; start == 0 || start + window <= scan.size(); start += hop) {
        double e = 0.0;
        for (std::size_t i = start; i < std::min(scan.size(), start + window); ++i)
            e += double(scan[i]) * scan[i];
        if (e > bestEnergy) {
            bestEnergy = e;
            bestStart = start;
        }
    }
    return scan.subspan(bestStart);
}

// Coarse grids: a speed or tempo step drifts at most half a frame over the two blocks the coarse scores
// read; half a pitch step moves the band's top bin by a quarter of a bin and the time not at all.
constexpr double kCoarseStep[] = {0.001, 0.001, 0.004};  // speed, tempo, pitch
double coarseOf(Scale::Kind k) { return kCoarseStep[k]; }

double pitchFactor(double cents) { return std::exp2(cents / 1200); }

// Every scale of the options' ranges on the coarse grids, scale 1 left out (searched already).
std::vector<Scale> coarseScales(const BlindDetectOptions& options) {
    struct Range {
        Scale::Kind kind;
        double lo, hi, coarse;
    };
    const Range ranges[] = {{Scale::Speed, options.speedMin, options.speedMax, coarseOf(Scale::Speed)},
                            {Scale::Tempo, options.tempoMin, options.tempoMax, coarseOf(Scale::Tempo)},
                            {Scale::Pitch, pitchFactor(-options.pitchCents), pitchFactor(options.pitchCents),
                             coarseOf(Scale::Pitch)}};
    std::vector<Scale> coarse;
    for (const Range& r : ranges) {
        const int steps = static_cast<int>(std::floor((r.hi - r.lo) / r.coarse + 1e-9));
        for (int i = 0; i <= steps; ++i) {
            const double f = r.lo + i * r.coarse;
            if (std::abs(f - 1.0) >= r.coarse / 2) coarse.push_back({r.kind, f});
        }
    }
    return coarse;
}

// The best ten of the coarse scores. Small edits (up to 5 %, 84 cents) are the common ones: the best three
// of each kind within them are picked too, however far down the whole ranking their two blocks put them.
// (A gentle mark after `rubberband -T 0.95` ranked its tempo ninth of 707.)
std::vector<Scale> pickScales(const std::vector<std::pair<double, Scale>>& scored) {
    constexpr std::size_t kPicked = 10;
    std::vector<Scale> picked;
    std::array<std::size_t, 3> near{};
    for (const auto& [score, sc] : scored) {
        const bool isNear = std::abs(sc.factor - 1.0) <= 0.05;
        if (picked.size() < kPicked || (isNear && near[sc.kind] < 3)) {
            picked.push_back(sc);
            if (isNear) ++near[sc.kind];
        }
        if (picked.size() >= kPicked && near[0] >= 3 && near[1] >= 3 && near[2] >= 3) break;
    }
    return picked;
}

// The picked scales screened over three blocks on a grid three times finer: the kScaledSearches best
// that are not neighbours of a better one.
std::vector<Scale> screenScales(const BlindKey& key, std::span<const float> small,
                                const std::vector<Scale>& picked) {
    std::vector<Scale> screen;
    for (const Scale& c : picked)
        for (int f = -2; f <= 2; ++f) screen.push_back(c.at(c.factor + f * 0.3 * coarseOf(c.kind)));
    const std::vector<std::pair<double, Scale>> screened = scoreScales(key, small, screen, 3);
    std::vector<Scale> centres;
    for (const auto& [score, sc] : screened) {
        if (centres.size() == kScaledSearches) break;
        if (std::none_of(centres.begin(), centres.end(), [&, sc = sc](const Scale& c) {
                return c.kind == sc.kind && std::abs(c.factor - sc.factor) < 0.4 * coarseOf(c.kind);
            }))
            centres.push_back(sc);
    }
    return centres;
}

// Each centre refined to a tenth of the coarse step; the same scale reached twice is searched once. All are
// refined before any copy is made: the scoring's transforms and a window's copy are never held together.
std::vector<Scale> refineScales(const BlindKey& key, std::span<const float> small,
                                const std::vector<Scale>& centres) {
    std::vector<Scale> tried;
    for (const Scale& centre : centres) {
        std::vector<Scale> fine;
        for (int f = -2; f <= 2; ++f)
            fine.push_back(centre.at(centre.factor + f * 0.1 * coarseOf(centre.kind)));
        const Scale best = scoreScales(key, small, fine, 3).front().second;
        if (std::none_of(tried.begin(), tried.end(), [&](const Scale& t) {
                return t.kind == best.kind && std::abs(t.factor - best.factor) < 0.05 * coarseOf(t.kind);
            }))
            tried.push_back(best);
    }
    return tried;
}

// The whole search at each scale in turn, until one finds the payload; `first` (the search at scale 1)
// otherwise, with every search's CRC checks counted.
BlindDetection searchAtScales(Detector& det, std::span<const float> scan, const std::vector<Scale>& tried,
                              const BlindDetectOptions& options, BlindDetection first) {
    std::vector<float> atScale;
    for (const Scale& sc : tried) {
        // The frequencies put back by libsoxr: at the detector's rate the band reaches a third of the
        // sampling rate, where linear interpolation would blur the coded bits. A tempo change needs no copy.
        std::span<const float> y = scan;
        if (sc.freq() != 1.0) {
            if (atScale.capacity() == 0)
                atScale.reserve(
                    static_cast<std::size_t>(
                        static_cast<double>(scan.size()) *
                        std::max({options.speedMax, pitchFactor(options.pitchCents), sc.freq()})) +
                    1024);
            resampleInto(scan, sc.freq(), atScale);
            y = atScale;
        }
        det.setHop(sc.hop());
        BlindDetection found = det.search(y, options.syncThroughout);
        first.candidates += found.candidates;
        if (found.payload) {
            found.speed = sc.kind == Scale::Speed ? sc.factor : 1.0;
            found.tempo = sc.kind == Scale::Tempo ? sc.factor : 1.0;
            found.pitchCents = sc.kind == Scale::Pitch ? 1200 * std::log2(sc.factor) : 0.0;
            found.candidates = first.candidates;
            return found;
        }
    }
    return first;
}

}  // namespace

BlindDetection blindDetect(std::span<const float> mono, const BlindKey& key,
                           const BlindDetectOptions& options) {
    return blindDetectScan(blindResample(mono, kBlindSampleRate, kBlindScanRate), key, options);
}

BlindDetection blindDetectScan(std::span<const float> scan, const BlindKey& key,
                               const BlindDetectOptions& options) {
    Detector det(key);
    BlindDetection first = det.search(scan, options.syncThroughout);
    if (first.payload || !options.speedSearch || scan.size() < 8 * kBlindScanFrame) return first;
    const std::span<const float> small = loudestStretch(scan);
    const std::vector<Scale> coarse = coarseScales(options);
    if (coarse.empty()) return first;
    // The coarse grid reads two blocks: one block's pilot depends on where the block falls (a gentle mark
    // sped up by 1.2 ranked 424th over one block of its loudest stretch, first over the block before it).
    // A weak mark's pilot may still rank its scale a few places down, so the best ten are screened over
    // three blocks on a grid three times finer, and the three best of those are refined to a tenth of the
    // coarse step.
    const std::vector<Scale> picked = pickScales(scoreScales(key, small, coarse, 2));
    const std::vector<Scale> tried = refineScales(key, small, screenScales(key, small, picked));
    return searchAtScales(det, scan, tried, options, std::move(first));
}

BlindWindowSearch::BlindWindowSearch(const BlindKey& key, const BlindDetectOptions& options)
    : key_(key), options_(options) {
    constexpr std::size_t block = static_cast<std::size_t>(kBlindScanFrame) * kBlindBlockFrames;
    const std::size_t blocks = std::max(options.windowBlocks, kBlindWindowOverlapBlocks + 1);
    windowSamples_ = blocks * block;
    hopSamples_ = (blocks - kBlindWindowOverlapBlocks) * block;
    // Pages are only touched as samples arrive: a short signal costs no more than its length.
    window_.reserve(windowSamples_);
}

void BlindWindowSearch::push(std::span<const float> scan, const TaskControl& control) {
    while (!scan.empty() && !found()) {
        if (window_.size() == windowSamples_) {
            // More follows a full window: the signal is longer than one.
            if (control.cancelled()) return;
            searchWindow(true);
            window_.erase(window_.begin(), window_.begin() + static_cast<long>(hopSamples_));
            start_ += hopSamples_;
        }
        const std::size_t take = std::min(scan.size(), windowSamples_ - window_.size());
        window_.insert(window_.end(), scan.begin(), scan.begin() + static_cast<long>(take));
        scan = scan.subspan(take);
    }
}

void BlindWindowSearch::finish(const TaskControl& control) {
    if (found() || control.cancelled() || start_ + window_.size() <= searched_) return;
    searchWindow(windows_ > 0);
}

void BlindWindowSearch::searchWindow(bool longSignal) {
    // A long signal's windows sync throughout: a marked excerpt may lie anywhere in a recording.
    BlindDetectOptions options = options_;
    options.syncThroughout = longSignal;
    BlindDetection d = blindDetectScan(window_, key_, options);
    searched_ = start_ + window_.size();
    if (++windows_ == 1) {
        result_ = std::move(d);
        return;
    }
    const int checks = result_.candidates + d.candidates;
    if (d.payload)
        result_ = std::move(d);
    else
        result_.pilotZ = std::max(result_.pilotZ, d.pilotZ);
    result_.candidates = checks;
}

}  // namespace sonavell
