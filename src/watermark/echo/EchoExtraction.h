#pragma once
// Echo detector: recovers the bits by comparing the marked stream with the original. Window-free.
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"
#include "watermark/echo/EchoEmbedding.h"

namespace sonavell {

constexpr int kMaxMark = 50;

struct WMLength {
    std::string ext;        // the watermark file's extension, case kept ("txt" means text)
    std::int64_t bits = 0;  // PanjangWM
};

// Payload type and bit count from the original watermark file. A read failure is an error value;
// the window keeps its previous PanjangWM on it as the extraction rules say.
Result<WMLength> getWMLength(const std::filesystem::path& file);

struct Detection {
    int mark = 0;
    std::vector<int> bits;
};

// Ekstraksi over the two streams arriving in pieces: the same result and messages as on the whole streams,
// with state bounded by the slider's delays and the bit count, never by the length of the audio.
class EchoDetector {
public:
    EchoDetector(std::int64_t n, double sampleRate, std::span<const double> alphas = kAlphaPresets);

    // The next bytes of each stream, in order, any sizes. The bytes of the stream that is ahead are held
    // until the other catches up, so feed the two in step.
    void feed(std::span<const int8_t> marked, std::span<const int8_t> original);
    // Bytes fed so far.
    std::int64_t markedBytes() const { return static_cast<std::int64_t>(lw_); }
    std::int64_t originalBytes() const { return static_cast<std::int64_t>(lo_); }
    // After the last piece: Ekstraksi's result on everything fed.
    Result<Detection> finish(std::ostream* log = nullptr);

private:
    // A delay the slider gives: its lattice s + m·d walked as the bytes arrive.
    struct Candidate {
        std::size_t d = 0;
        bool onLattice = true;      // no difference off s + m·d so far
        std::size_t next = 0;       // the next lattice point to visit
        std::int64_t used = 0;      // lattice points whose original byte one delay back is non-zero
        std::vector<char> running;  // per alpha: every lattice point so far holds the echo
        std::vector<char> atLast;   // per alpha: `running` at the latest difference
        std::vector<bool> bits;     // the bits read on this lattice, at most n
    };

    void common(std::span<const int8_t> w, std::span<const int8_t> o);
    void difference(std::size_t i);
    int8_t originalAt(std::size_t pos, std::span<const int8_t> o, std::size_t base) const;
    void keepHistory(std::span<const int8_t> o);

    std::int64_t n_;
    double rate_;
    std::vector<double> alphas_;
    std::vector<int> delays_;
    std::vector<std::array<int8_t, 256>> echo0_, echo1_;  // per alpha, by original byte + 128
    std::vector<Candidate> cands_;

    std::size_t lw_ = 0, lo_ = 0;  // bytes fed
    std::size_t done_ = 0;         // positions seen in both streams
    std::vector<int8_t> aheadW_, aheadO_;
    std::vector<int8_t> history_;  // the original's last bytes before done_, as far back as the longest delay

    bool started_ = false;  // s found
    std::size_t s_ = 0;
    bool anyDifference_ = false;
    std::size_t firstDifference_ = 0;  // over all positions
    std::size_t count_ = 0;            // differences after s
    std::size_t first_ = 0;            // the first of them
    std::size_t prev_ = 0;             // first-gap search
    std::size_t firstGap_ = 0;         // 0 while not found
};

// W: marked stream, O: original stream, n: PanjangWM. The mark must be an echo the embedding can have
// written: one of the delays the slider gives at `sampleRate` (the original's rate) that, with one of
// `alphas`, explains every difference between the streams (see the .cpp). Writes "Mark = " + mark to
// `log` when given. Every way the detector can fail returns an error value that says which.
Result<Detection> Ekstraksi(std::span<const int8_t> W, std::span<const int8_t> O, std::int64_t n,
                            double sampleRate, std::span<const double> alphas = kAlphaPresets,
                            std::ostream* log = nullptr);

}  // namespace sonavell
