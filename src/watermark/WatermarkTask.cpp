#include "watermark/WatermarkTask.h"

#include "Util/ManipulasiMP3.h"

namespace sonavell {

namespace fs = std::filesystem;

namespace {

Result<WatermarkReport> embedEcho(const EmbedRequest& r, ConsoleSink* console) {
    WatermarkReport out;
    out.output = markedFileName(r.output).string();
    std::error_code ec;
    const fs::file_status coverStatus = fs::status(r.cover, ec);
    if (!fs::exists(coverStatus)) return fail(ErrorKind::Input, r.coverName + ": no such file");
    if (fs::is_directory(coverStatus))
        return fail(ErrorKind::Input, r.coverName + ": is a folder, not an MP3 file");
    const auto coverSize = fs::file_size(r.cover, ec);
    if (ec) return fail(ErrorKind::Input, r.coverName + ": cannot read (" + ec.message() + ")");
    // A cover that is not audio, or is cut before its first frame, is reported as such, not as a cover too
    // small for the watermark.
    if (Status s = ManipulasiMP3::probe(r.cover); !s) return fail(ErrorKind::Input, s.error());
    if (Status s = checkWatermarkName(r.watermark); !s) return s.failure();
    auto payload = loadPayload(r.watermark, static_cast<std::int64_t>(coverSize));
    if (!payload) return payload.failure();
    if (fs::is_directory(out.output, ec)) return fail(ErrorKind::Output, out.output + ": is a folder");
    if (Status s = checkNotOverCover(out.output, r.cover); !s) return s.failure();

    ManipulasiMP3 mp3(console);
    out.companion = companionOf(out.output);
    const bool companionExisted = fs::exists(out.companion, ec);
    // Streaming: memory stays flat however long the cover is, and LAME encodes beside the decoding.
    auto outcome =
        embedWatermarkToFile(mp3, r.cover, payload->bytes, r.echo.alpha, r.echo.delayMicros, out.output);
    if (!outcome) {
        if (outcome.kind() == ErrorKind::Output && !companionExisted) fs::remove(out.companion, ec);
        return outcome.failure();
    }
    out.payload = std::move(*payload);
    out.echo = *outcome;
    return out;
}

Result<WatermarkReport> embedRobust(const EmbedRequest& r) {
    WatermarkReport out;
    out.mode = WatermarkMode::Robust;
    out.output = markedFileName(r.output).string();
    std::error_code ec;
    if (fs::is_directory(out.output, ec)) return fail(ErrorKind::Output, out.output + ": is a folder");
    if (Status s = ManipulasiMP3::probe(r.cover); !s) return fail(ErrorKind::Input, s.error());
    if (Status s = checkNotOverCover(out.output, r.cover); !s) return fail(ErrorKind::Output, s.error());
    if (Status s = checkWatermarkName(r.watermark); !s) return s.failure();
    auto payload = robustPayloadFromFile(r.watermark);
    if (!payload) return payload.failure();
    auto outcome = robustEmbedFile(r.cover, *payload, r.strength, out.output, r.bitrate);
    if (!outcome) return outcome.failure();
    out.robust = *outcome;
    return out;
}

}  // namespace

Result<WatermarkReport> embedFile(const EmbedRequest& request, ConsoleSink* console) {
    switch (request.mode) {
        case WatermarkMode::ByteEcho:
            return embedEcho(request, console);
        case WatermarkMode::Robust:
            return embedRobust(request);
        case WatermarkMode::Blind:
            break;  // the command line still calls blind mode's own task
    }
    return fail("unknown watermark mode");
}

}  // namespace sonavell
