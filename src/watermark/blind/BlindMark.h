#pragma once
// Blind mode's signal core: a log-spectral patchwork on 1024-sample frames at 44.1 kHz (bins 20..115,
// 861-4953 Hz), paired per frame by the key; pilot pairs in every frame for sync, data pairs carrying the
// coded message, 512-frame blocks repeated over the whole audio. The detector needs no original.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/blind/BlindCode.h"
#include "watermark/blind/BlindOutcome.h"

namespace sonavell {

constexpr int kBlindLowBin = 20;
constexpr int kBlindBins = 96;
constexpr int kBlindPairs = kBlindBins / 2;
constexpr int kBlindPilotPairs = 6;
constexpr int kBlindDataPairs = kBlindPairs - kBlindPilotPairs;
constexpr int kBlindPilotGroup = 8;
constexpr int kBlindPilotGroups = (kBlindBlockFrames + kBlindPilotGroup - 1) / kBlindPilotGroup;
// The detector reads a copy at 5/16 of the mark's rate: 320-sample frames at 13781.25 Hz have the same
// 43 Hz bins, the band stays below the Nyquist frequency even in audio sped up by 1.3 (whose band is
// higher), and a 3-minute song is a few megabytes.
constexpr int kBlindScanFrame = 320;
constexpr double kBlindScanRate = kBlindSampleRate * static_cast<double>(kBlindScanFrame) / kBlindFrame;

// Which pairs of block frame r carry what; a function of the key alone.
class BlindLayout {
public:
    explicit BlindLayout(const BlindKey& key);
    // Bin offsets (0..95 above kBlindLowBin) of pair p of frame r: up-bin and down-bin.
    int up(int r, int p) const { return up_[static_cast<std::size_t>(r * kBlindPairs + p)]; }
    int down(int r, int p) const { return down_[static_cast<std::size_t>(r * kBlindPairs + p)]; }
    // Coded bit of data pair q of frame r.
    int codedBit(int r, int q) const { return bit_[static_cast<std::size_t>(r * kBlindDataPairs + q)]; }
    // +1 or -1: the direction the pilot pushes in frame r (one sign per group of 8 frames).
    int pilotSign(int r) const { return pilotSign_[static_cast<std::size_t>(r / kBlindPilotGroup)]; }

private:
    std::vector<std::uint8_t> up_, down_;
    std::vector<std::uint16_t> bit_;
    std::vector<int> pilotSign_;
};

struct BlindEmbedStats {
    std::int64_t frames = 0;  // analysis frames marked
    double blocks = 0.0;      // block copies, the last one possibly partial
};

// Marks interleaved 44.1 kHz audio one block copy at a time, so a file can stream through it: the block's
// frames are block frames 0, 1, ... of one message copy. `before` is the frame just before the block as it
// was marked, `after` the unmarked frame just after it; either is empty at the audio's ends. The gains come
// from the mean of the channels and are the same on every channel, so a mono downmix keeps the mark.
class BlindMarker {
public:
    // Errors: Watermark (payload empty or too long).
    static Result<BlindMarker> create(std::span<const std::uint8_t> payload, BlindStrength strength,
                                      const BlindKey& key, int channels);
    BlindMarker(BlindMarker&&) noexcept;
    BlindMarker& operator=(BlindMarker&&) noexcept;
    ~BlindMarker();
    // Marks the whole frames of `block` (at most one block's worth) in place; a trailing part frame stays.
    void markBlock(std::span<float> block, std::span<const float> before, std::span<const float> after);

private:
    struct Impl;
    explicit BlindMarker(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Marks interleaved audio at 44.1 kHz in place. The gains come from the mean of the channels and are the
// same on every channel, so a mono downmix keeps the mark. Two passes: the second measures the marked
// signal and tops up the bits that still miss the margin. Errors: Watermark (payload empty or too long).
Result<BlindEmbedStats> blindEmbed(std::span<float> audio, int channels,
                                   std::span<const std::uint8_t> payload, BlindStrength strength,
                                   const BlindKey& key);

// A signal read as it arrives is searched a window at a time, so the detector's memory stays the same at
// any length. 50 blocks (9.9 minutes) are enough: in noise the sync on six blocks fails before the fold
// of 50 does (a gentle mark on 30 minutes under rising white noise decoded from one window wherever a
// window synced, and the whole-file fold of 151 blocks synced less far). Each window overlaps the one
// before by two blocks, so a marked stretch up to that long is whole in one of them.
constexpr std::size_t kBlindWindowBlocks = 50;
constexpr std::size_t kBlindWindowOverlapBlocks = 2;

struct BlindDetectOptions {
    bool speedSearch = true;
    double speedMin = 0.8;
    double speedMax = 1.25;
    // A tempo change (pitch kept: `sox tempo`) and a pitch shift (tempo kept: `sox pitch`) are searched
    // apart from speed, each over its own range; 1 and 0 search none.
    double tempoMin = 0.9;
    double tempoMax = 1.1;
    double pitchCents = 200.0;
    // BlindWindowSearch's window in blocks (at least one more than the overlap).
    std::size_t windowBlocks = kBlindWindowBlocks;
    // The sync reads every six blocks (71 s), not the first six alone: set for the windows of a signal
    // longer than one window.
    bool syncThroughout = false;
};

// Resamples a mono signal from one rate to another (libsoxr), by default to the mark's 44.1 kHz.
std::vector<float> blindResample(std::span<const float> mono, double from, double to = kBlindSampleRate);

// Searches a mono 44.1 kHz signal: sync over frame shifts and block phases, refinement, folding all
// blocks, decoding; the speed, tempo and pitch search only when nothing was found at scale 1.
BlindDetection blindDetect(std::span<const float> mono, const BlindKey& key,
                           const BlindDetectOptions& options = {});
// The same search over the detector's own copy: mono at kBlindScanRate.
BlindDetection blindDetectScan(std::span<const float> scan, const BlindKey& key,
                               const BlindDetectOptions& options = {});

// The search of a signal of any length as its scan samples arrive: blindDetectScan over one window of
// options.windowBlocks blocks at a time, the windows whole blocks apart and syncing throughout, until a
// window's CRC passes. A signal no longer than one window is one window, searched as blindDetectScan
// searches it whole. Every window has the CRC checks of a whole search (at most 20).
class BlindWindowSearch {
public:
    explicit BlindWindowSearch(const BlindKey& key, const BlindDetectOptions& options = {});
    // Appends scan samples and searches each window they fill; a cancel stops it before a window.
    void push(std::span<const float> scan, const TaskControl& control = {});
    // The signal's end: the samples no window has searched yet, with the overlap before them.
    void finish(const TaskControl& control = {});
    bool found() const { return result_.payload.has_value(); }
    int windows() const { return windows_; }
    // Found: that window's detection (its offset holds for the whole signal, the windows starting whole
    // blocks apart). Not found: the best pilot z of the windows. `candidates`: the checks of all windows.
    const BlindDetection& result() const { return result_; }

private:
    void searchWindow(bool longSignal);

    BlindKey key_;
    BlindDetectOptions options_;
    std::size_t windowSamples_, hopSamples_;
    std::vector<float> window_;
    std::size_t start_ = 0, searched_ = 0;  // scan samples from the signal's start
    int windows_ = 0;
    BlindDetection result_;
};

}  // namespace sonavell
