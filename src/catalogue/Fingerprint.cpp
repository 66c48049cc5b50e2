#include "catalogue/Fingerprint.h"

#include <chromaprint.h>

#include <climits>
#include <memory>

#include "watermark/shared/AudioRead.h"
#include "watermark/shared/Samples.h"

namespace sonavell {

namespace {

struct FreeContext {
    void operator()(ChromaprintContext* c) const { chromaprint_free(c); }
};
struct Dealloc {
    void operator()(void* p) const { chromaprint_dealloc(p); }
};

}  // namespace

// About 0.124 s, so a minute of audio gives roughly 484 items.
double fingerprintItemSeconds() {
    // The default algorithm's hop: 4096 / 3 samples at 11025 Hz.
    return 4096.0 / 3.0 / 11025.0;
}

namespace {

using ContextPtr = std::unique_ptr<ChromaprintContext, FreeContext>;

Result<ContextPtr> startFingerprint(int rate, int channels) {
    ContextPtr ctx(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
    if (!ctx) return fail(ErrorKind::Failed, "the fingerprinter could not start");
    if (chromaprint_start(ctx.get(), rate, channels) != 1)
        return fail(ErrorKind::Input, "the fingerprinter does not take " + std::to_string(rate) + " Hz, " +
                                          std::to_string(channels) + " channels");
    return ctx;
}

Status feed(ChromaprintContext* ctx, std::span<const std::int16_t> pcm) {
    // Fed in pieces: the count is an int.
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < pcm.size(); at += kPiece) {
        const auto piece = pcm.subspan(at, std::min(kPiece, pcm.size() - at));
        if (chromaprint_feed(ctx, piece.data(), static_cast<int>(piece.size())) != 1)
            return fail(ErrorKind::Input, "the fingerprinter failed on the audio");
    }
    return {};
}

Result<std::vector<std::uint32_t>> finishFingerprint(ChromaprintContext* ctx) {
    if (chromaprint_finish(ctx) != 1) return fail(ErrorKind::Input, "the fingerprinter failed on the audio");
    std::uint32_t* raw = nullptr;
    int size = 0;
    if (chromaprint_get_raw_fingerprint(ctx, &raw, &size) != 1)
        return fail(ErrorKind::Input, "the audio is too short for a fingerprint");
    const std::unique_ptr<std::uint32_t, Dealloc> owned(raw);
    return std::vector<std::uint32_t>(raw, raw + size);
}

}  // namespace

Result<std::vector<std::uint32_t>> fingerprintPcm(std::span<const std::int16_t> pcm, int rate, int channels) {
    auto ctx = startFingerprint(rate, channels);
    if (!ctx) return ctx.failure();
    if (Status s = feed(ctx->get(), pcm); !s) return s.failure();
    return finishFingerprint(ctx->get());
}

namespace {

// What the file is, as the catalogue and the leak report name it: MP3 and WAVE by their old names (stored
// catalogues hold them), anything else as FFmpeg names its codec and container ("aac in mov,mp4,...").
std::string formatName(const PcmStream& stream) {
    const std::string d = stream.describe();
    for (const char* mpeg : {"mp1 in ", "mp2 in ", "mp3 in "})
        if (d.starts_with(mpeg)) return "MPEG audio";
    if (d.starts_with("pcm_s16le in wav")) return "WAVE";
    return d;
}

}  // namespace

Result<Fingerprint> fingerprintFile(const std::filesystem::path& file) {
    // Decoded and fed a piece at a time: the memory stays flat whatever the length.
    auto source = openAudioSource(file);
    if (!source) return fail(ErrorKind::Input, source.error());
    PcmStream& stream = **source;
    const auto named = [&](const std::string& message) {
        return fail(ErrorKind::Input, file.string() + ": " + message);
    };
    Fingerprint f;
    f.rate = static_cast<int>(stream.format().sampleRate);
    f.channels = stream.format().channels;
    f.format = formatName(stream);
    auto ctx = startFingerprint(f.rate, f.channels);
    if (!ctx) return named(ctx.error());
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(f.channels);
    std::vector<std::uint8_t> piece(1 << 16);
    std::vector<std::int16_t> samples;
    std::size_t held = 0;  // bytes of a frame split between two reads
    std::int64_t frames = 0;
    for (;;) {
        auto n = stream.read(std::span<std::uint8_t>(piece).subspan(held));
        // A decode error names no file; a WAVE reader's errors already do.
        if (!n) return stream.decodes() ? named(n.error()) : fail(ErrorKind::Input, n.error());
        if (*n == 0) break;
        const std::size_t bytes = held + *n, whole = bytes / frameBytes * frameBytes;
        samples.resize(whole / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = sample16(piece[2 * i], piece[2 * i + 1]);
        if (Status s = feed(ctx->get(), samples); !s) return named(s.error());
        frames += static_cast<std::int64_t>(whole / frameBytes);
        held = bytes - whole;
        std::copy(piece.begin() + static_cast<long>(whole), piece.begin() + static_cast<long>(bytes),
                  piece.begin());
    }
    if (frames == 0) return named("holds no audio");
    f.seconds = static_cast<double>(frames) / std::max(1, f.rate);
    auto items = finishFingerprint(ctx->get());
    if (!items) return named(items.error());
    if (items->empty()) return named("too short for a fingerprint");
    f.items = std::move(*items);
    return f;
}

double bitErrorRate(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, long offset,
                    std::size_t minOverlap) {
    const long first = std::max(0L, -offset);
    const long last = std::min(static_cast<long>(b.size()), static_cast<long>(a.size()) - offset);
    if (last - first < static_cast<long>(minOverlap)) return 1.0;
    // Counted by shifts and masks: without a CPU flag std::popcount is a library call per item, which was
    // most of the lookup's comparisons of its best few.
    std::size_t differing = 0;
    for (long j = first; j < last; ++j) {
        std::uint32_t x = a[static_cast<std::size_t>(j + offset)] ^ b[static_cast<std::size_t>(j)];
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0fu;
        differing += (x * 0x01010101u) >> 24;
    }
    return static_cast<double>(differing) / (32.0 * static_cast<double>(last - first));
}

}  // namespace sonavell
