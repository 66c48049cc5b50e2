/*
 * Embeds the byte-echo watermark into a decoded cover and reads it back. Embedding turns the
 * payload into bits, decodes the cover, marks the PCM in place and works out the signal-to-noise
 * ratio from the bytes that were replaced. Extraction reads the companion and then the original,
 * requires equal format and length, and passes both streams to the detector. Both directions ask
 * the caller's ManipulasiMP3 for the format of its latest read, so the order of reads and queries
 * matters. If the lengths differ or detection fails, a plain decode of the marked MP3 helps to
 * word the error.
 */
#include "watermark/EchoTask.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "watermark/EchoExtraction.h"
#include "Util/Converter.h"
#include "Util/ManipulasiMP3.h"
#include "codec/MpegDecoder.h"
#include "Util/WatermarkPayload.h"

namespace sonavell {

namespace {

// Samples are 16-bit little-endian held in signed bytes: the high byte carries the sign and the
// low byte must be read as unsigned. Bytes -2, -1 give -1 * 256 + 254 = -2. The caller must keep 2
// * i + 1 inside the span.
int sampleAt(std::span<const int8_t> pcm, std::size_t i) {
    return static_cast<int>(pcm[2 * i + 1]) * 256 + static_cast<uint8_t>(pcm[2 * i]);
}

// Takes energies, not amplitudes, hence the factor 10. Zero noise gives infinity even when the
// signal is zero too, so two equal silent streams still count as the same audio.
double ratioDb(double signal, double noise) {
    if (noise == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

// How the companion (W) and the original (O) compare with a plain decode of the marked MP3. The decode is
// read piece by piece, so no third copy of the PCM is held. Only asked after a failed detection.
struct PlainDecodeLikeness {
    // Both flags stay false when the marked MP3 cannot be opened or decoded to its end, so false
    // means only that no likeness was shown.
    bool companion = false;
    bool original = false;
};

// Sums the decode's energy and the energy of each stream's difference from it in one pass. At 40
// dB the difference may hold at most 1/10000 of the signal's energy: for a signal of 1e10, noise
// up to 1e6 passes.
PlainDecodeLikeness likePlainDecode(const std::filesystem::path& markedMp3, std::span<const int8_t> W,
                                    std::span<const int8_t> O) {
    // A decode by another decoder differs from ours by rounding only, far above this; a lossy re-encode
    // stays well below.
    constexpr double kSameAudioDb = 40.0;
    auto decoder = MpegDecoder::open(markedMp3);
    if (!decoder) return {};
    std::vector<uint8_t> piece(1 << 16);
    double signal = 0.0, noiseW = 0.0, noiseO = 0.0;
    // Byte offset into W and O, carried across pieces; after the loop it is the length a stream
    // must have to count as alike.
    std::size_t at = 0;
    for (;;) {
        auto got = (*decoder)->read(piece);
        // A decode that breaks off proves nothing about either stream, so the sums so far are
        // dropped.
        if (!got) return {};
        if (*got == 0) break;
        for (std::size_t i = 0; i + 1 < *got; i += 2, at += 2) {
            const double x = static_cast<int16_t>(piece[i] | (piece[i + 1] << 8));
            signal += x * x;
            // The decode may run past a shorter stream. This test keeps sampleAt in bounds, and
            // the length comparison after the loop then rejects that stream.
            if (at + 1 < W.size()) {
                const double e = sampleAt(W, at / 2) - x;
                noiseW += e * e;
            }
            if (at + 1 < O.size()) {
                const double e = sampleAt(O, at / 2) - x;
                noiseO += e * e;
            }
        }
    }
    PlainDecodeLikeness out;
    out.companion = at == W.size() && ratioDb(signal, noiseW) >= kSameAudioDb;
    out.original = at == O.size() && ratioDb(signal, noiseO) >= kSameAudioDb;
    return out;
}

}  // namespace

// A clause without capital or full stop, because callers join it into longer messages.
std::string companionHolds() {
    return "the byte-echo watermark lives only in the companion WAVE file written beside the marked MP3 when it "
           "was embedded, and a decode of the MP3 does not carry it";
}

// Noise is the marked stream minus the original. Only samples present in both streams count, and
// an odd last byte is left out.
double snrDb(std::span<const int8_t> original, std::span<const int8_t> marked) {
    const std::size_t samples = std::min(original.size(), marked.size()) / 2;
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double x = sampleAt(original, i);
        const double e = sampleAt(marked, i) - x;
        signal += x * x;
        noise += e * e;
    }
    return ratioDb(signal, noise);
}

// Gives the ratio without the original stream: it starts from the marked stream's energy and
// corrects only the changed samples. If a sample went from 100 to 103, the signal loses 10609 and
// gains 10000, and the noise gains 9.
double snrDbFromChanges(std::span<const int8_t> marked, std::span<const ByteChange> changes) {
    const std::size_t samples = marked.size() / 2;
    double signal = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double y = sampleAt(marked, i);
        signal += y * y;
    }
    std::vector<ByteChange> sorted(changes.begin(), changes.end());
    // The sort must be stable: replacements of one byte stay in the order they were made, so the
    // first still holds the original value.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ByteChange& a, const ByteChange& b) { return a.pos < b.pos; });
    double noise = 0.0;
    for (std::size_t c = 0; c < sorted.size();) {
        const std::size_t i = sorted[c].pos / 2;
        // Starts from the marked bytes, since a change may touch just one half of the sample.
        // Position 5 belongs to sample 2 and is its high byte.
        int8_t bytes[2] = {marked.size() > 2 * i ? marked[2 * i] : int8_t{0},
                           marked.size() > 2 * i + 1 ? marked[2 * i + 1] : int8_t{0}};
        // Put back every replaced byte of this sample (the first replacement holds the original value).
        std::size_t e = c;
        for (; e < sorted.size() && sorted[e].pos / 2 == i; ++e) {
            if (e == c || sorted[e].pos != sorted[e - 1].pos) bytes[sorted[e].pos % 2] = sorted[e].before;
        }
        // Advance before the skip below, or a change in an odd last byte would loop forever.
        c = e;
        if (i >= samples) continue;
        const double y = sampleAt(marked, i);
        const double x = sampleAt(std::span<const int8_t>(bytes, 2), 0);
        signal += x * x - y * y;
        noise += (y - x) * (y - x);
    }
    return ratioDb(signal, noise);
}

Result<EmbedOutcome> embedWatermark(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                    std::span<const uint8_t> payload, double alpha, int sliderMicros) {
    const std::vector<int> bits = payloadBits(std::vector<uint8_t>(payload.begin(), payload.end()));
    auto pcm = mp3.BacaMP32(cover);
    if (!pcm) return pcm.failure();
    const auto& format = mp3.getAudioFormat();
    if (!format) return fail(ErrorKind::Input, cover.string() + ": the decoder reported no audio format");

    EmbedOutcome out;
    out.pcm = std::move(*pcm);
    out.format = *format;
    out.tags = mp3.getTags();
    out.delay = MakeDelay(sliderMicros, static_cast<double>(mp3.getSampleRate()));
    out.bits = bits.size();

    std::vector<ByteChange> changes;
    changes.reserve(bits.size());
    // Marks out.pcm in place, so from here on the only trace of the cover's audio is the list of
    // replaced bytes that the callback collects.
    auto report = KykDiBuku(std::span<int8_t>(out.pcm), bits, alpha, out.delay.d,
                            [&](std::size_t pos, int8_t before, int8_t) { changes.push_back({pos, before}); });
    if (!report) return fail(ErrorKind::Watermark, report.error());
    out.report = *report;
    out.snrDb = snrDbFromChanges(out.pcm, changes);
    return out;
}

Result<ExtractOutcome> extractWatermark(ManipulasiMP3& mp3, const std::filesystem::path& marked,
                                        const std::filesystem::path& original,
                                        const std::filesystem::path& watermark, std::ostream* log) {
    const std::string companion = ManipulasiMP3::companionPath(marked.string());
    std::error_code ec;
    // Asked only when the marked file itself exists; if that is missing too, the read below
    // reports its own error.
    if (std::filesystem::exists(marked, ec) && !std::filesystem::exists(companion, ec)) {
        return fail(ErrorKind::Input, companion + ": there is no companion WAVE file beside the marked MP3; " +
                                               companionHolds());
    }
    auto w = mp3.BacaMP3(marked);
    if (!w) return w.failure();
    // A copy, because reading the original next changes what getAudioFormat() returns.
    const std::optional<PcmFormat> markedFormat = mp3.getAudioFormat();
    auto o = mp3.BacaMP32(original);
    if (!o) return o.failure();
    // The companion holds the whole decoded cover, marked, so it matches the original's decoding in format
    // and length. Anything else (a companion cut short, resampled, of another cover) would compare
    // unrelated bytes and give garbage as a result.
    if (markedFormat && mp3.getAudioFormat() && !(*markedFormat == *mp3.getAudioFormat())) {
        return fail(ErrorKind::Input, companion + ": the companion WAVE file holds " +
                                               markedFormat->describe() + " but the original decodes to " +
                                               mp3.getAudioFormat()->describe());
    }
    // A companion rebuilt from the marked MP3, or the marked MP3 given as the original, is said to be so.
    const auto named = [&](const std::string& why) -> std::optional<std::string> {
        // Decodes the whole marked MP3 again, so it runs only once something has failed. The
        // companion is tested first and wins when both streams are alike; an empty result leaves
        // the caller its own message.
        const PlainDecodeLikeness like = likePlainDecode(marked, *w, *o);
        if (like.companion) {
            return companion + ": the companion WAVE file decodes like a plain decode of the marked MP3, with " +
                   "no echo pattern in it; " + companionHolds() + " (" + why + ")";
        }
        if (like.original) {
            return original.string() + ": the original decodes like the marked MP3 itself; give the cover MP3 " +
                   "that the watermark was embedded into (" + why + ")";
        }
        return std::nullopt;
    };
    if (w->size() != o->size()) {
        const std::string why = "the companion WAVE file holds " + std::to_string(w->size()) +
                                " bytes of audio but the original decodes to " + std::to_string(o->size());
        if (auto message = named(why)) return fail(ErrorKind::Input, *message);
        return fail(ErrorKind::Input, companion + ": " + why + ": it is cut short, belongs to another " +
                                               "cover, or was rebuilt from the MP3 (" + companionHolds() + ")");
    }
    auto length = getWMLength(watermark);
    if (!length) return fail(ErrorKind::Input, length.error());
    // The length above tells the detector how many bits to look for; the contents are needed only
    // for the verdict at the end.
    auto wmBytes = readWholeFile(watermark);
    if (!wmBytes) return fail(ErrorKind::Input, wmBytes.error());
    // The original was read last, so this is its rate, from which the detector derives the
    // possible delays.
    const double rate = mp3.getAudioFormat() ? mp3.getAudioFormat()->sampleRate : 0.0;
    auto det = Ekstraksi(*w, *o, length->bits, rate, kAlphaPresets, log);
    // Among the errors built here, only a failed detection has the kind Watermark, which
    // extractEcho turns into a "not found" report instead of an error.
    if (!det) return fail(ErrorKind::Watermark, named(det.error()).value_or(det.error()));

    ExtractOutcome out;
    out.bytes = Converter::BitToByte(det->bits);
    out.ext = std::move(length->ext);
    out.mark = det->mark;
    out.bits = length->bits;
    // Wrong bits do not make the extraction fail; they show up only in the verdict.
    out.verdict = compareWithOriginal(out.bytes, *wmBytes);
    return out;
}

}  // namespace sonavell
