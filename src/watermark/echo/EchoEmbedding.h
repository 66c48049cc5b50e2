#pragma once
// Echo embedding: one sign-modulated echo byte per watermark bit, written d bytes after each walk position.
// Window-free; the embedding window and the command line call it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/Result.h"
#include "watermark/echo/EchoOutcome.h"

namespace sonavell {

// d = trunc(V / 1000.0 * rate / 1000.0) in double, left to right; a rate that is not a usable number gives 0.
DelayBytes MakeDelay(int sliderMicros, double sampleRate);

// The distinct echo distances (bytes, at least 1) that the slider's values give at `sampleRate`, ascending.
std::vector<int> sliderDelays(double sampleRate);

// The byte the embedding writes one delay after a walk position whose original byte is r (r != 0).
int8_t echoByte(int r, int bit, double alpha);

// Writes `bits` (0/1) into `signal` in place. Checks first that the walk fits the signal (a non-zero byte
// exists and every written position lies inside it); when it does not, nothing is written and the error says
// why. Values are read from the original bytes throughout (the one overwritten byte that the walk can read
// again is kept aside), so no copy of the signal is made. Refuses d < 1 and a non-finite alpha.
Result<EmbedReport> KykDiBuku(std::span<int8_t> signal, std::span<const int> bits, double alpha, int d);

// Sees every byte the embedding writes: its position, the byte it replaces and the byte written.
using WriteObserver = std::function<void(std::size_t pos, int8_t before, int8_t after)>;
Result<EmbedReport> KykDiBuku(std::span<int8_t> signal, std::span<const int> bits, double alpha, int d,
                              const WriteObserver& observer);

// KykDiBuku over PCM that arrives in pieces, in order, of any size: the same bytes are written. The walk
// reads each walk position's original byte before the echo of the previous bit lands there, so it needs no
// look-back: an echo whose byte has not arrived yet waits as the one pending write.
class EchoWalk {
public:
    // Refuses d < 1 and a non-finite alpha with KykDiBuku's messages. With `write` false the walk only
    // checks the fit and changes nothing (a first pass before any file is written).
    static Result<EchoWalk> start(std::span<const int> bits, double alpha, int d, bool write = true);

    // The next bytes of the PCM; echoes that fall inside them are written when writing.
    void feed(std::span<int8_t> piece, const WriteObserver& observer = {});
    // Every bit has its echo byte inside what was fed: the walk fits.
    bool done() const { return k_ == bits_.size() && !pending_; }
    // Bytes fed so far.
    std::size_t fed() const { return fed_; }
    // After the last piece: the report, or KykDiBuku's error for PCM that is all zero or too short.
    Result<EmbedReport> finish() const;

private:
    EchoWalk(std::span<const int> bits, double alpha, std::size_t d, bool write)
        : bits_(bits), alpha_(alpha), d_(d), write_(write) {}
    std::span<const int> bits_;
    double alpha_;
    std::size_t d_;
    bool write_;
    std::size_t fed_ = 0;
    bool started_ = false;  // the first non-zero byte has been seen
    std::size_t p_ = 0;     // next walk position
    std::size_t k_ = 0;     // next bit
    bool pending_ = false;  // an echo waits to be written at p_
    int8_t pendingValue_ = 0;
    EmbedReport report_;
};

}  // namespace sonavell
