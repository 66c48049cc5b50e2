#include "catalogue/MarkAdapter.h"

#include "watermark/WatermarkPayload.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell {

Result<RobustPayload> payloadFromFile(const std::filesystem::path& file) {
    if (Status s = checkWatermarkName(file); !s) return s.failure();
    return robustPayloadFromFile(file);
}

Result<RobustPayload> payloadFromText(const std::string& text) {
    if (text.empty()) return fail(ErrorKind::Watermark, "the watermark text is empty");
    const LoadedText loaded = loadTextWatermark(std::vector<uint8_t>(text.begin(), text.end()));
    return RobustPayload{RobustPayloadType::Text,
                         std::vector<uint8_t>(loaded.latin1.begin(), loaded.latin1.end())};
}

Result<MarkOutcome> markCopy(const std::filesystem::path& cover, const RobustPayload& payload,
                             RobustStrength strength, const std::filesystem::path& output) {
    auto done = robustEmbedFile(cover, payload, strength, output);
    if (!done) return done.failure();
    MarkOutcome m;
    m.payloadBytes = done->report.payloadBytes;
    m.capacity = done->report.capacity;
    m.repetitions = done->report.repetitions;
    m.snrDb = done->report.snrDb;
    m.mp3Bytes = done->mp3Bytes;
    return m;
}

Result<MarkSearch> findMark(const std::filesystem::path& suspect, const std::filesystem::path& original,
                            double startsAt) {
    // Within a few seconds the detector aligns by itself.
    constexpr double kAlignsItself = 2.0;
    Result<RobustSearch> search = fail("");
    if (startsAt <= kAlignsItself) {
        search = robustSearchFile(suspect, original);
    } else {
        auto w = readRobustSignal(suspect);
        if (!w) return fail(ErrorKind::Input, w.error());
        auto o = readRobustSignal(original);
        if (!o) return fail(ErrorKind::Input, o.error());
        // Silence in front puts the excerpt near its place on the original's time axis.
        const auto pad = static_cast<std::size_t>(startsAt * w->rate);
        w->mid.insert(w->mid.begin(), pad, 0.0f);
        search = robustSearch(std::move(*w), std::move(*o));
        if (!search) return fail(ErrorKind::Watermark, search.error());
    }
    if (!search) return search.failure();
    MarkSearch m;
    m.diagnostics = search->diagnostics;
    if (search->found) m.payload = std::move(search->found->payload);
    return m;
}

}  // namespace sonavell
