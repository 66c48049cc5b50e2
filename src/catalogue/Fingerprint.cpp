/*
 * Turns 16-bit audio into Chromaprint's raw 32-bit items and measures how far two item sequences
 * disagree. fingerprintFile decodes a file and passes its samples to fingerprintPcm, which takes
 * one Chromaprint context through start, feed, finish and read, an order the library requires.
 * bitErrorRate works on finished items alone. Nothing is kept between calls.
 */
#include "catalogue/Fingerprint.h"

#include <chromaprint.h>

#include <bit>
#include <climits>
#include <fstream>
#include <memory>

#include "watermark/robust/RobustTask.h"

namespace sonavell {

namespace {

struct FreeContext {
    void operator()(ChromaprintContext* c) const { chromaprint_free(c); }
};
struct Dealloc {
    void operator()(void* p) const { chromaprint_dealloc(p); }
};

// Looks at the first four bytes only; a file shorter than that, or one that does not open, counts
// as not WAVE.
bool isWave(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    return in.read(head, 4) && std::string(head, 4) == "RIFF";
}

}  // namespace

// About 0.124 s, so a minute of audio gives roughly 484 items.
double fingerprintItemSeconds() {
    // The default algorithm's hop: 4096 / 3 samples at 11025 Hz.
    return 4096.0 / 3.0 / 11025.0;
}

Result<std::vector<std::uint32_t>> fingerprintPcm(std::span<const std::int16_t> pcm, int rate, int channels) {
    std::unique_ptr<ChromaprintContext, FreeContext> ctx(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
    if (!ctx) return fail(ErrorKind::Failed, "the fingerprinter could not start");
    if (chromaprint_start(ctx.get(), rate, channels) != 1)
        return fail(ErrorKind::Input, "the fingerprinter does not take " + std::to_string(rate) + " Hz, " +
                                          std::to_string(channels) + " channels");
    // Fed in pieces: the count is an int.
    constexpr std::size_t kPiece = 1 << 20;
    // The count is in samples over all channels, not frames: 2,500,000 samples go in as 1,048,576
    // twice and then 402,848.
    for (std::size_t at = 0; at < pcm.size(); at += kPiece) {
        const auto piece = pcm.subspan(at, std::min(kPiece, pcm.size() - at));
        if (chromaprint_feed(ctx.get(), piece.data(), static_cast<int>(piece.size())) != 1)
            return fail(ErrorKind::Input, "the fingerprinter failed on the audio");
    }
    if (chromaprint_finish(ctx.get()) != 1)
        return fail(ErrorKind::Input, "the fingerprinter failed on the audio");
    std::uint32_t* raw = nullptr;
    int size = 0;
    if (chromaprint_get_raw_fingerprint(ctx.get(), &raw, &size) != 1)
        return fail(ErrorKind::Input, "the audio is too short for a fingerprint");
    // Chromaprint allocated the array, so its own deallocator must release it. Taking ownership
    // before the copy frees it even if the vector's allocation throws.
    const std::unique_ptr<std::uint32_t, Dealloc> owned(raw);
    return std::vector<std::uint32_t>(raw, raw + size);
}

Result<Fingerprint> fingerprintFile(const std::filesystem::path& file) {
    auto audio = readAudioFile(file);
    if (!audio) return fail(ErrorKind::Input, audio.error());
    Fingerprint f;
    f.rate = audio->rate;
    f.channels = audio->channels;
    f.seconds = static_cast<double>(audio->frames()) / std::max(1, audio->rate);
    f.format = isWave(file) ? "WAVE" : "MPEG audio";
    // The decoded audio is held as bytes, two to a sample, hence half the size.
    const std::span<const std::int16_t> pcm(reinterpret_cast<const std::int16_t*>(audio->pcm.data()),
                                            audio->pcm.size() / 2);
    auto items = fingerprintPcm(pcm, audio->rate, audio->channels);
    if (!items) return fail(ErrorKind::Input, file.string() + ": " + items.error());
    if (items->empty()) return fail(ErrorKind::Input, file.string() + ": too short for a fingerprint");
    f.items = std::move(*items);
    return f;
}

double bitErrorRate(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, long offset,
                    std::size_t minOverlap) {
    // j counts b's items, and these bounds keep both j and j + offset in range. With 100 items in
    // a and 50 in b, offset -10 compares j from 10 to 49, and offset 80 compares j from 0 to 19.
    const long first = std::max(0L, -offset);
    const long last = std::min(static_cast<long>(b.size()), static_cast<long>(a.size()) - offset);
    if (last - first < static_cast<long>(minOverlap)) return 1.0;
    std::size_t differing = 0;
    for (long j = first; j < last; ++j)
        differing += static_cast<std::size_t>(
            std::popcount(a[static_cast<std::size_t>(j + offset)] ^ b[static_cast<std::size_t>(j)]));
    // Each item has 32 bits: 448 differing bits over 40 items is 448 / 1280 = 0.35.
    return static_cast<double>(differing) / (32.0 * static_cast<double>(last - first));
}

}  // namespace sonavell
