#include "watermark/echo/EchoTask.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "audio/Converter.h"
#include "audio/ManipulasiMP3.h"
#include "base/BoundedQueue.h"
#include "codec/MpegDecoder.h"
#include "watermark/echo/EchoExtraction.h"
#include "watermark/echo/EchoStream.h"
#include "watermark/shared/Samples.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

namespace {

double ratioDb(double signal, double noise) {
    if (noise == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

// Fills `out` from `source` as far as it goes; fewer bytes only at the end.
Result<std::size_t> readFull(PcmStream& source, std::span<uint8_t> out) {
    std::size_t have = 0;
    while (have < out.size()) {
        auto got = source.read(out.subspan(have));
        if (!got) return Error{got.error()};
        if (*got == 0) break;
        have += *got;
    }
    return have;
}

// A stream taken in pieces of any size, though it reads in whole frames only (a WAVE file).
class FrameReader {
public:
    FrameReader(PcmStream& source, std::size_t maxPiece)
        : source_(source),
          frame_(static_cast<std::size_t>(std::max(1, source.format().frameSize))),
          buffer_((maxPiece + frame_ - 1) / frame_ * frame_ + frame_) {}

    // The next `bytes` bytes, fewer only at the end; at most the maxPiece given.
    Result<std::span<const uint8_t>> take(std::size_t bytes) {
        if (len_ - pos_ < bytes && !ended_) {
            std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(len_), buffer_.begin());
            len_ -= pos_;
            pos_ = 0;
            while (len_ < bytes && !ended_) {
                const std::size_t room = (buffer_.size() - len_) / frame_ * frame_;
                auto got = source_.read(std::span<uint8_t>(buffer_).subspan(len_, room));
                if (!got) return Error{got.error()};
                ended_ = *got == 0;
                len_ += *got;
            }
        }
        const std::size_t n = std::min(bytes, len_ - pos_);
        const std::span<const uint8_t> out(buffer_.data() + pos_, n);
        pos_ += n;
        return out;
    }

private:
    PcmStream& source_;
    std::size_t frame_;
    std::vector<uint8_t> buffer_;
    std::size_t pos_ = 0, len_ = 0;
    bool ended_ = false;
};

// How the companion (W) and the original (O) compare with a plain decode of the marked MP3, all three read
// piece by piece side by side. `lw` and `lo` are the streams' lengths. Only asked after a failed detection.
struct PlainDecodeLikeness {
    bool companion = false;
    bool original = false;
};

PlainDecodeLikeness likePlainDecode(const std::filesystem::path& markedMp3,
                                    const std::filesystem::path& original, std::size_t lw, std::size_t lo) {
    // A decode by another decoder differs from ours by rounding only, far above this; a lossy re-encode
    // stays well below.
    constexpr double kSameAudioDb = 40.0;
    auto decoder = MpegDecoder::open(markedMp3);
    if (!decoder) return {};
    ManipulasiMP3 quiet;
    auto companion = quiet.openCompanion(markedMp3);
    auto originalStream = quiet.openMP3(original, false);
    if (!companion || !originalStream) return {};
    constexpr std::size_t kPiece = 1 << 16;
    std::vector<uint8_t> piece(kPiece);
    FrameReader w(**companion, kPiece), o(**originalStream, kPiece);
    const auto sample = [](std::span<const uint8_t> b, std::size_t i) {
        return static_cast<double>(sample16(b[i], b[i + 1]));
    };
    double signal = 0.0, noiseW = 0.0, noiseO = 0.0;
    std::size_t at = 0;
    for (;;) {
        auto got = (*decoder)->read(piece);
        if (!got) return {};
        if (*got == 0) break;
        auto wBytes = w.take(*got);
        auto oBytes = o.take(*got);
        if (!wBytes || !oBytes) return {};
        for (std::size_t i = 0; i + 1 < *got; i += 2, at += 2) {
            const double x = sample(piece, i);
            signal += x * x;
            if (i + 1 < wBytes->size()) {
                const double e = sample(*wBytes, i) - x;
                noiseW += e * e;
            }
            if (i + 1 < oBytes->size()) {
                const double e = sample(*oBytes, i) - x;
                noiseO += e * e;
            }
        }
    }
    PlainDecodeLikeness out;
    out.companion = at == lw && ratioDb(signal, noiseW) >= kSameAudioDb;
    out.original = at == lo && ratioDb(signal, noiseO) >= kSameAudioDb;
    return out;
}

// The original decoded on a thread of its own, a few pieces ahead of the caller. Destroying it stops the
// decoding at the next piece.
class DecodeAhead {
public:
    struct Piece {
        std::vector<uint8_t> bytes;  // `size` of them are the piece
        std::size_t size = 0;        // 0: the end, or the error below
        std::string error;
    };

    DecodeAhead(PcmStream& source, std::size_t pieceBytes) : source_(source), pieceBytes_(pieceBytes) {
        thread_ = std::thread([this] { run(); });
    }
    ~DecodeAhead() {
        ready_.cancel();
        thread_.join();
    }
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // The next piece, waiting for it; after the end or an error, no more are asked for.
    Piece next() { return ready_.pop().value_or(Piece{}); }
    // A piece's buffer, done with, for the decoder to fill again.
    void giveBack(std::vector<uint8_t>&& bytes) { ready_.giveBack(std::move(bytes)); }

private:
    static constexpr std::size_t kAhead = 4;

    void run() {
        for (;;) {
            std::vector<uint8_t> bytes = ready_.reuse();
            if (bytes.size() != pieceBytes_) bytes.resize(pieceBytes_);
            Piece p;
            auto got = readFull(source_, bytes);
            if (got) {
                p.size = *got;
                p.bytes = std::move(bytes);
            } else {
                p.error = got.error();
            }
            const bool last = p.size == 0;
            if (!ready_.push(std::move(p)) || last) return;
        }
    }

    PcmStream& source_;
    const std::size_t pieceBytes_;
    BoundedQueue<Piece, std::vector<uint8_t>> ready_{kAhead};
    std::thread thread_;  // last: started once the rest is built
};

}  // namespace

std::string companionHolds() {
    return "the byte-echo watermark lives only in the companion WAVE file written beside the marked MP3 when "
           "it "
           "was embedded, and a decode of the MP3 does not carry it";
}

void SnrSum::add(std::span<const int8_t> original, std::span<const int8_t> marked) {
    std::size_t i = 0;
    if (carry_ && !original.empty()) {
        addSample(carryOriginal_, original[0], carryMarked_, marked[0]);
        carry_ = false;
        i = 1;
    }
    for (; i + 1 < original.size(); i += 2) addSample(original[i], original[i + 1], marked[i], marked[i + 1]);
    if (i < original.size()) {
        carry_ = true;
        carryOriginal_ = original[i];
        carryMarked_ = marked[i];
    }
}

void SnrSum::addSample(int8_t lo, int8_t hi, int8_t markedLo, int8_t markedHi) {
    const double x = static_cast<int>(hi) * 256 + static_cast<uint8_t>(lo);
    const double e = static_cast<int>(markedHi) * 256 + static_cast<uint8_t>(markedLo) - x;
    signal_ += x * x;
    noise_ += e * e;
}

double SnrSum::db() const { return ratioDb(signal_, noise_); }

double snrDb(std::span<const int8_t> original, std::span<const int8_t> marked) {
    const std::size_t n = std::min(original.size(), marked.size()) / 2 * 2;
    SnrSum sum;
    sum.add(original.first(n), marked.first(n));
    return sum.db();
}

Result<EmbedOutcome> embedWatermark(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                    std::span<const uint8_t> payload, double alpha, int sliderMicros,
                                    const TaskControl& control) {
    // The one driver into memory: the walk runs over the pieces as they are decoded.
    EmbedOutcome out;
    MarkTarget target;
    target.memory = &out.pcm;
    auto marked =
        echoMarkCover(mp3, cover, payload, alpha, sliderMicros, target, 64 * 1024, control, &out.tags);
    if (!marked) return marked.failure();
    out.format = marked->format;
    out.delay = marked->delay;
    out.bits = marked->bits;
    out.report = marked->report;
    out.snrDb = marked->snrDb;
    return out;
}

Result<ExtractOutcome> extractWatermark(ManipulasiMP3& mp3, const std::filesystem::path& marked,
                                        const std::filesystem::path& original,
                                        const std::filesystem::path& watermark, ConsoleSink* console,
                                        const ExtractOptions& options, const TaskControl& control) {
    const std::string companion = ManipulasiMP3::companionPath(marked.string());
    // The detector needs the bit count while the audio goes by; a failure to read it is told only after the
    // audio, where it always was.
    auto length = getWMLength(watermark);
    auto w = mp3.openCompanion(marked);
    if (!w) return w.failure();
    const PcmFormat markedFormat = (*w)->format();
    const std::int64_t expected = (*w)->expectedBytes();
    auto o = mp3.openMP3(original, false);
    const std::optional<PcmFormat> originalFormat =
        o ? std::optional<PcmFormat>((*o)->format()) : std::optional<PcmFormat>();
    // The companion holds the whole decoded cover, marked, so it matches the original's decoding in format
    // and length. Anything else (a companion cut short, resampled, of another cover) would compare
    // unrelated bytes and give garbage as a result.
    bool detect = length && originalFormat && markedFormat == *originalFormat;
    EchoDetector detector(length ? length->bits : 0, originalFormat ? originalFormat->sampleRate : 0.0);

    // The companion is read in step with the original's pieces; all of both is read, since a read error of
    // the companion, then one of the original, comes before any other answer.
    const std::size_t pieceBytes = std::max<std::size_t>(1, options.pieceBytes);
    FrameReader wReader(**w, pieceBytes);
    std::size_t lw = 0, lo = 0;
    std::optional<Error> originalError;
    if (!o) originalError = o.failure();
    {
        std::optional<DecodeAhead> ahead;
        if (o) ahead.emplace(**o, pieceBytes);
        bool wEnded = false, oEnded = !o;
        while (!wEnded || !oEnded) {
            if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
            DecodeAhead::Piece op;
            if (!oEnded) {
                op = ahead->next();
                oEnded = op.size == 0;
                if (!op.error.empty()) originalError = fail(ErrorKind::ReadAudio, op.error);
                lo += op.size;
            }
            const std::size_t want = oEnded ? pieceBytes : op.size;
            auto wp =
                wEnded ? Result<std::span<const uint8_t>>(std::span<const uint8_t>()) : wReader.take(want);
            if (!wp) return Error(ErrorKind::ReadAudio, wp.error(), wp.failure().code);
            wEnded = wEnded || wp->size() < want;
            lw += wp->size();
            if (expected > 0)
                control.report(std::min(1.0, static_cast<double>(lw) / static_cast<double>(expected)));
            // Pieces of unequal size mean lengths that differ: that is the answer, not the detector's.
            if (wp->size() != op.size) detect = false;
            if (detect && !wp->empty()) {
                detector.feed(
                    std::span<const int8_t>(reinterpret_cast<const int8_t*>(wp->data()), wp->size()),
                    std::span<const int8_t>(reinterpret_cast<const int8_t*>(op.bytes.data()), op.size));
            }
            if (!op.bytes.empty()) ahead->giveBack(std::move(op.bytes));
        }
    }
    if (!o) return *originalError;
    mp3.announce(original);
    if (originalError) return *originalError;
    if (!(markedFormat == *originalFormat)) {
        return fail(ErrorKind::Input, companion + ": the companion WAVE file holds " +
                                          markedFormat.describe() + " but the original decodes to " +
                                          originalFormat->describe());
    }
    // A companion rebuilt from the marked MP3, or the marked MP3 given as the original, is said to be so.
    const auto named = [&](const std::string& why) -> std::optional<std::string> {
        const PlainDecodeLikeness like = likePlainDecode(marked, original, lw, lo);
        if (like.companion) {
            return companion +
                   ": the companion WAVE file decodes like a plain decode of the marked MP3, with " +
                   "no echo pattern in it; " + companionHolds() + " (" + why + ")";
        }
        if (like.original) {
            return original.string() +
                   ": the original decodes like the marked MP3 itself; give the cover MP3 " +
                   "that the watermark was embedded into (" + why + ")";
        }
        return std::nullopt;
    };
    if (lw != lo) {
        const std::string why = "the companion WAVE file holds " + std::to_string(lw) +
                                " bytes of audio but the original decodes to " + std::to_string(lo);
        if (auto message = named(why)) return fail(ErrorKind::Input, *message);
        return fail(ErrorKind::Input, companion + ": " + why + ": it is cut short, belongs to another " +
                                          "cover, or was rebuilt from the MP3 (" + companionHolds() + ")");
    }
    if (!length) return Error(ErrorKind::Input, length.error(), length.failure().code);
    auto wmBytes = readWholeFile(watermark);
    if (!wmBytes) return Error(ErrorKind::Input, wmBytes.error(), wmBytes.failure().code);
    std::ostringstream mark;  // the detector's "Mark = " line
    auto det = detector.finish(&mark);
    if (console) {
        std::istringstream lines(mark.str());
        for (std::string line; std::getline(lines, line);) console->line(line);
    }
    if (!det) return fail(ErrorKind::Watermark, named(det.error()).value_or(det.error()));

    ExtractOutcome out;
    out.bytes = Converter::BitToByte(det->bits);
    out.ext = std::move(length->ext);
    out.mark = det->mark;
    out.bits = length->bits;
    out.verdict = compareWithOriginal(out.bytes, *wmBytes);
    return out;
}

}  // namespace sonavell
