/*
 * Turns a payload into echo bits and marks a cover with them piece by piece, so the PCM is never
 * held whole here. A marker is prepared with a walk over the bits; when it scans, that walk only
 * tests the fit and a fresh one does the marking. Each marked piece goes to the sink while its
 * unmarked copy feeds the SNR sum. The figures are complete only after the marker has finished,
 * and the driver call at the end reads them then.
 */
#include "watermark/echo/EchoStream.h"

#include <algorithm>

#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

Result<EchoMarker> EchoMarker::prepare(const std::filesystem::path& cover, const PcmFormat& format,
                                       std::span<const uint8_t> payload, double alpha, int sliderMicros,
                                       std::size_t pieceBytes, bool scans) {
    EchoMarker m;
    m.cover_ = cover.string();
    m.bits_ = payloadBits(std::vector<uint8_t>(payload.begin(), payload.end()));
    m.alpha_ = alpha;
    // At least one byte, so a requested size of 0 still gives pieces that advance and a usable
    // copy buffer.
    m.pieceBytes_ = std::max<std::size_t>(1, pieceBytes);
    m.scans_ = scans;
    m.out_.format = format;
    // By the formula at DelayBytes, a slider at 500 and a rate of 44100 give 0.5 * 44100 / 1000 =
    // 22.05, so d is 22.
    m.out_.delay = MakeDelay(sliderMicros, static_cast<double>(format.sampleRate));
    m.out_.bits = m.bits_.size();
    // The walk of the first pass only checks the fit; the marking pass gets its own.
    auto walk = EchoWalk::start(m.bits_, alpha, m.out_.delay.d, !scans);
    if (!walk) return fail(ErrorKind::Watermark, walk.error());
    m.walk_.emplace(*walk);
    m.original_.resize(m.pieceBytes_);
    return m;
}

PieceRule EchoMarker::rule() const {
    PieceRule r;
    r.bytes = pieceBytes_;
    r.readKind = ErrorKind::ReadAudio;
    r.nameReadFailure = false;
    return r;
}

Status EchoMarker::scanned() {
    if (auto fits = walk_->finish(); !fits) return fail(ErrorKind::Watermark, fits.error());
    // The first walk has already moved through the cover, so marking needs one that starts again
    // at the first bit.
    auto walk = EchoWalk::start(bits_, alpha_, out_.delay.d, true);
    if (!walk) return fail(ErrorKind::Watermark, walk.error());
    walk_.emplace(*walk);
    return {};
}

Status EchoMarker::mark(std::span<int8_t> piece, MarkSink& sink) {
    // The walk overwrites the piece in place, so the copy must come first or the SNR would compare
    // marked bytes with themselves. The piece must not exceed pieceBytes_, the size of original_;
    // the last one may be shorter.
    std::copy(piece.begin(), piece.end(), original_.begin());
    walk_->feed(piece);
    snr_.add(std::span<const int8_t>(original_).first(piece.size()), piece);
    return sink.write(piece);
}

Status EchoMarker::finish(MarkSink&) {
    auto report = walk_->finish();
    if (!report) {
        // After a first pass that found the fit, a short walk means the cover changed in between.
        if (scans_) return fail(ErrorKind::Input, cover_ + ": the file changed while it was being marked");
        // With no first pass, this is where a payload that does not fit first shows.
        return fail(ErrorKind::Watermark, report.error());
    }
    out_.report = *report;
    out_.snrDb = snr_.db();
    return {};
}

Result<StreamEmbedOutcome> echoMarkCover(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                         std::span<const uint8_t> payload, double alpha, int sliderMicros,
                                         const MarkTarget& target, std::size_t pieceBytes,
                                         const TaskControl& control, Mp3Tags* tags) {
    // Kept outside the lambdas because the driver gets only a pointer to it and its outcome is
    // read after the run.
    std::optional<EchoMarker> marker;
    const auto open = [&](bool again) -> Result<OpenedCover> {
        auto source = mp3.openMP3(cover, !again);
        if (!source) return source.failure();
        return OpenedCover{std::move(*source), mp3.getTags()};
    };
    const auto make = [&](const PcmFormat& format) -> Result<Marker*> {
        auto m = EchoMarker::prepare(cover, format, payload, alpha, sliderMicros, pieceBytes, !target.memory);
        if (!m) return m.failure();
        return &marker.emplace(std::move(*m));
    };
    auto run = runMarker(cover, open, make, target, control);
    if (!run) return run.failure();
    StreamEmbedOutcome out = marker->outcome();
    // A run into memory reports 0 here.
    out.mp3Bytes = target.memory ? 0 : run->bytes;
    if (tags) *tags = std::move(run->tags);
    return out;
}

Result<StreamEmbedOutcome> embedWatermarkToFile(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                                std::span<const uint8_t> payload, double alpha,
                                                int sliderMicros, const std::string& output,
                                                const StreamOptions& options, const TaskControl& control) {
    MarkTarget target;
    target.output = output;
    target.files = SaveFiles::Mp3AndCompanion;
    target.bitrate = options.bitrate;
    target.hooks = options.saveHooks;
    target.gateway = &mp3;
    return echoMarkCover(mp3, cover, payload, alpha, sliderMicros, target, options.pieceBytes, control);
}

}  // namespace sonavell
