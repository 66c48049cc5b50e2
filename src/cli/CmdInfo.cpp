/*
 * Builds the info subcommand, which decodes an input, reports its PCM format and works out how
 * much watermark it could carry. The PCM byte count is turned into frames, and the robust
 * capacities and the blind block test are both derived from that number. The figures then leave
 * either as one JSON object or as text lines, both computed from the same decoded format, so a
 * change to one form usually needs the same change in the other. The returned callback shares the
 * options with the parser and must run after it.
 */
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/Io.h"
#include "watermark/blind/BlindOutcome.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell::cli {

namespace {

struct InfoOptions {
    std::string file;
    bool json = false;
    // -1 stands for no --stream; it is passed on to measureAnyInput as it is.
    int stream = -1;
};

int runInfo(const InfoOptions& o) {
    Console console;
    auto decoded = measureAnyInput(o.file, console, o.stream);
    if (!decoded) return failWith(decoded.failure());
    console.flush();
    const std::int64_t pcmBytes = decoded->pcmBytes;
    const PcmFormat& f = decoded->format;
    // A frame is one sample for each channel. With 4-byte frames, 1,764,000 PCM bytes are 441,000
    // frames, which is 10 s at 44,100 Hz.
    const auto frames = pcmBytes / f.frameSize;
    // Blind mode carries one short message in every block; a cover shorter than a block carries none.
    const std::size_t blindBytes =
        f.sampleRate > 0 && static_cast<double>(frames) / f.sampleRate >= blindShortestExcerptSeconds()
            ? kBlindMaxBytes
            : 0;
    if (o.json) {
        nlohmann::json j = {{"source", decoded->source},   {"encoding", f.encoding},
                            {"sample_rate", f.sampleRate}, {"sample_size_bits", f.sampleSizeInBits},
                            {"channels", f.channels},      {"frame_size", f.frameSize},
                            {"frame_rate", f.frameRate},   {"big_endian", f.bigEndian},
                            {"pcm_bytes", pcmBytes}};
        putPath(j, "file", o.file);
        // Indexing a missing key creates it, so the first pass makes the two nested objects and
        // later passes add one entry for each strength.
        for (const RobustStrength s : kRobustStrengths) {
            const auto rate = static_cast<int>(f.sampleRate);
            j["robust_capacity"][std::string(strengthName(s))] = robustCapacity(frames, rate, s);
            // Any excerpt of one_byte_s + per_byte_s * (bytes - 1) seconds carries a payload of that size.
            j["robust_shortest_excerpt"][std::string(strengthName(s))] = {
                {"one_byte_s", robustShortestExcerpt(1, rate, s)},
                {"per_byte_s", 24.0 * robustGeometry(s, rate).slot / rate}};
        }
        j["blind_capacity"] = {{"bytes", blindBytes},
                               {"block_seconds", blindBlockSeconds()},
                               {"shortest_excerpt_seconds", blindShortestExcerptSeconds()}};
        // Returns right after the object, so the text lines below never mix with JSON on stdout.
        if (Status s = printJson(j); !s) return failWith(ErrorKind::Output, s.error());
        return kOk;
    }
    std::printf("encoding: %s\n", f.encoding.c_str());
    std::printf("sample rate: %.1f Hz\n", static_cast<double>(f.sampleRate));
    std::printf("sample size: %d bits\n", f.sampleSizeInBits);
    std::printf("channels: %d\n", f.channels);
    std::printf("frame size: %d bytes\n", f.frameSize);
    std::printf("frame rate: %.1f frames/s\n", static_cast<double>(f.frameRate));
    std::printf("byte order: %s\n", f.bigEndian ? "big-endian" : "little-endian");
    std::printf("PCM bytes: %lld\n", static_cast<long long>(pcmBytes));
    for (const RobustStrength s : kRobustStrengths) {
        // The name is copied into a std::string because %s needs a terminated string; the
        // temporary lasts until printf returns.
        std::printf("robust capacity (%s): %lld bytes\n", std::string(strengthName(s)).c_str(),
                    static_cast<long long>(robustCapacity(frames, static_cast<int>(f.sampleRate), s)));
    }
    for (const RobustStrength s : kRobustStrengths) {
        const auto rate = static_cast<int>(f.sampleRate);
        // The cost per byte is 24 slots, turned from samples into seconds by the rate. A slot of
        // 2,048 samples at 44,100 Hz would give 24.0 * 2048 / 44100, about 1.11 s for each byte
        // after the first. The 24.0 keeps the division in floating point.
        std::printf(
            "robust shortest excerpt (%s): any %.0f s carries a 1-byte payload, %.2f s more per byte\n",
            std::string(strengthName(s)).c_str(), robustShortestExcerpt(1, rate, s),
            24.0 * robustGeometry(s, rate).slot / rate);
    }
    std::printf("blind capacity: %zu bytes (a %.2f s block, repeated; an excerpt of %.2f s carries one)\n",
                blindBytes, blindBlockSeconds(), blindShortestExcerptSeconds());
    std::printf("read as: %s\n", decoded->source.c_str());
    // The printf results above are not looked at one by one; a failed write to stdout is picked up
    // here and becomes the exit status.
    if (Status s = flushStream(); !s) return failWith(s.failure());
    return kOk;
}

}  // namespace

// The options are held by shared pointer because the parser writes to them after this function has
// returned, and the callback reads them later still.
Run addInfo(CLI::App& app) {
    auto o = std::make_shared<InfoOptions>();
    CLI::App* cmd = app.add_subcommand("info", "Print the decoded PCM format and the number of PCM bytes");
    cmd->add_option("IN", o->file,
                    "audio file to read (MP3, WAVE, or any audio or video file FFmpeg reads); - reads "
                    "standard input")
        ->required()
        ->check(kNonEmpty);
    cmd->add_option("--stream", o->stream, "read audio stream N, counted from 0 (default: the first)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    cmd->add_flag("--json", o->json, "print the result as one JSON object (fields below)");
    cmd->footer(
        "The decoded path goes to stderr, the format to stdout. --json prints one JSON object on stdout "
        "instead,\n"
        "with the fields file, source (what was read: MPEG audio, WAVE, or FFmpeg's codec and container),\n"
        "encoding, sample_rate, sample_size_bits, channels, frame_size, frame_rate,\n"
        "big_endian, pcm_bytes, robust_capacity {gentle, normal, dense} and blind_capacity {bytes,\n"
        "block_seconds, shortest_excerpt_seconds}.");
    return [o] { return runInfo(*o); };
}

}  // namespace sonavell::cli
