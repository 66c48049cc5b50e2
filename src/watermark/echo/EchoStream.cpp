#include "watermark/echo/EchoStream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

namespace {

bool cancelled(const StreamOptions& o) { return o.cancel && o.cancel->load(std::memory_order_relaxed); }

const char* kCancelled = "cancelled";

}  // namespace

Result<StreamEmbedOutcome> embedWatermarkToFile(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                                std::span<const uint8_t> payload, double alpha,
                                                int sliderMicros, const std::string& output,
                                                const StreamOptions& options) {
    const std::size_t pieceBytes = std::max<std::size_t>(1, options.pieceBytes);
    const std::vector<int> bits = payloadBits(std::vector<uint8_t>(payload.begin(), payload.end()));
    std::vector<uint8_t> piece(pieceBytes);
    const auto bytesOf = [&](std::size_t n) {
        return std::span<int8_t>(reinterpret_cast<int8_t*>(piece.data()), n);
    };

    // First pass: the fit, read only, and only as far as the walk goes.
    auto source = mp3.openMP3(cover);
    if (!source) return source.failure();
    StreamEmbedOutcome out;
    out.format = (*source)->format();
    out.delay = MakeDelay(sliderMicros, static_cast<double>(out.format.sampleRate));
    out.bits = bits.size();
    auto check = EchoWalk::start(bits, alpha, out.delay.d, false);
    if (!check) return fail(ErrorKind::Watermark, check.error());
    while (!check->done()) {
        if (cancelled(options)) return fail(ErrorKind::Cancelled, kCancelled);
        auto got = (*source)->read(piece);
        if (!got) return Error(ErrorKind::ReadAudio, got.error(), got.failure().code);
        if (*got == 0) break;
        check->feed(bytesOf(*got));
    }
    if (auto fits = check->finish(); !fits) return fail(ErrorKind::Watermark, fits.error());
    source->reset();

    // Second pass: decode, embed and write the WAVE file here; LAME encodes on the save's own thread.
    auto save = mp3.beginSave(out.format, output, mp3.getTags(), options.saveHooks,
                              SaveFiles::Mp3AndCompanion, options.bitrate);
    if (!save) return save.failure();
    source = mp3.openMP3(cover, false);
    if (!source) return source.failure();
    if (!((*source)->format() == out.format))
        return fail(ErrorKind::Input, cover.string() + ": the file changed while it was being marked");
    auto walk = EchoWalk::start(bits, alpha, out.delay.d, true);
    if (!walk) return fail(ErrorKind::Watermark, walk.error());
    SnrSum snr;
    std::vector<int8_t> original(pieceBytes);
    const double expected = static_cast<double>(std::max<std::int64_t>((*source)->expectedBytes(), 0));
    double done = 0.0;
    for (;;) {
        if (cancelled(options)) return fail(ErrorKind::Cancelled, kCancelled);
        if (options.progress && expected > 0) options.progress(std::min(1.0, done / expected));
        auto got = (*source)->read(piece);
        if (!got) return Error(ErrorKind::ReadAudio, got.error(), got.failure().code);
        if (*got == 0) break;
        const auto marked = bytesOf(*got);
        std::copy(marked.begin(), marked.end(), original.begin());
        walk->feed(marked);
        snr.add(std::span<const int8_t>(original).first(*got), marked);
        if (Status s = (*save)->write(marked); !s) return s.failure();
        done += static_cast<double>(*got);
    }
    auto report = walk->finish();
    if (!report)
        return fail(ErrorKind::Input, cover.string() + ": the file changed while it was being marked");
    if (cancelled(options)) return fail(ErrorKind::Cancelled, kCancelled);
    auto written = (*save)->commit();
    if (!written) return written.failure();
    out.report = *report;
    out.snrDb = snr.db();
    out.mp3Bytes = *written;
    if (options.progress) options.progress(1.0);
    return out;
}

}  // namespace sonavell
