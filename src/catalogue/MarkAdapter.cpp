/*
 * Connects the catalogue's commands with the robust watermark code, translating requests and
 * results between the two. Payloads come from a file or a text, markCopy embeds one into a cover,
 * and the two search functions look for one in a suspect with the original at hand. Failures of
 * the layer below are passed up as results.
 */
#include "catalogue/MarkAdapter.h"

#include "watermark/WatermarkTask.h"
#include "watermark/robust/RobustTask.h"
#include "watermark/shared/Resampler.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

Result<TypedPayload> payloadFromFile(const std::filesystem::path& file) {
    if (Status s = checkWatermarkName(file); !s) return s.failure();
    return typedPayloadFromFile(file);
}

// Runs the text through the same kind of loader as raw bytes and keeps what that returns, so the
// stored bytes may differ from the argument.
Result<TypedPayload> payloadFromText(const std::string& text) {
    if (text.empty()) return fail(ErrorKind::Watermark, "the watermark text is empty");
    const LoadedText loaded = loadTextWatermark(std::vector<uint8_t>(text.begin(), text.end()));
    return TypedPayload{PayloadType::Text, std::vector<uint8_t>(loaded.bytes.begin(), loaded.bytes.end())};
}

Result<MarkOutcome> markCopy(const std::filesystem::path& cover, const TypedPayload& payload,
                             RobustStrength strength, const std::filesystem::path& output) {
    EmbedRequest request;
    // The std::get further down relies on this mode: it throws if the outcome holds another
    // alternative.
    request.mode = WatermarkMode::Robust;
    request.cover = cover;
    request.coverName = cover.string();
    request.given = GivenPayload{payload.bytes, payload.type == PayloadType::Text};
    request.output = output.string();
    request.strength = strength;
    // One thread a row: a batch's --jobs is the number of cores it keeps busy.
    request.encodeOnCallingThread = true;
    auto done = embedFile(request, nullptr);
    if (!done) return done.failure();
    const auto& robust = std::get<RobustEmbedOutcome>(done->outcome);
    MarkOutcome m;
    m.payloadBytes = robust.report.payloadBytes;
    m.capacity = robust.report.capacity;
    m.repetitions = robust.report.repetitions;
    m.snrDb = robust.report.snrDb;
    m.mp3Bytes = robust.mp3Bytes;
    return m;
}

namespace {

// A search without a find is a valid result, not an error: the payload stays empty and the
// diagnostics are still filled in.
MarkSearch markSearchOf(RobustSearch search) {
    MarkSearch m;
    m.diagnostics = search.diagnostics;
    if (search.found) {
        m.payload = std::move(search.found->payload);
        m.strength = search.found->strength;
    }
    return m;
}

}  // namespace

Result<MarkSearch> findMark(const std::filesystem::path& suspect, const std::filesystem::path& original) {
    // The detector maps an excerpt, a cut or a speed change onto the original by itself.
    auto search = robustSearchFile(suspect, original);
    if (!search) return search.failure();
    return markSearchOf(std::move(*search));
}

Result<MarkSearch> findMarkResampled(std::span<const float> suspectMid, double suspectRate,
                                     const std::filesystem::path& original) {
    auto o = readRobustSignal(original);
    if (!o) return fail(ErrorKind::Input, o.error());
    // The suspect is brought to the original's rate, counting from the rate the caller states:
    // from 48000 to 44100, 480000 samples become about 441000.
    const std::vector<float> moved =
        resampleAll(suspectMid, suspectRate, static_cast<double>(o->rate), 1, ResampleQuality::High);
    if (moved.empty()) return fail(ErrorKind::Failed, "the suspect could not be resampled");
    RobustSignal w;
    w.mid.assign(moved.begin(), moved.end());
    // The rate is copied before the original is moved into the search, after which o must not be
    // read.
    w.rate = o->rate;
    auto search = robustSearch(std::move(w), std::move(*o));
    if (!search) return search.failure();
    return markSearchOf(std::move(*search));
}

}  // namespace sonavell
