#pragma once
// Sub-commands of sonavell-cli. Each prints at most one error line on stderr and returns an exit status.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace sonavell::cli {

enum ExitCode : int {
    kOk = 0,
    kUsage = 2,        // unknown option, missing or bad value
    kInput = 3,        // an input file is missing, unreadable or not what it should be
    kWatermark = 4,    // the watermark is empty, too large, or does not fit the audio
    kOutput = 5,       // an output file could not be written
    kPlayback = 6,     // no audio output, or playback failed
    kMismatch = 7,     // the recovered watermark differs from the given watermark file
};

using Args = std::span<const std::string_view>;

// The command's one error line on stderr; returns `code` for the exit status.
inline int failWith(int code, const std::string& message) {
    std::fprintf(stderr, "sonavell-cli: %s\n", message.c_str());
    return code;
}

int cmdDecode(Args args);   // decode IN OUT.wav
int cmdInfo(Args args);     // info IN
int cmdEmbed(Args args);    // embed --cover C --watermark W --alpha A --delay D --output OUT
int cmdExtract(Args args);  // extract --marked M --original C --watermark W [--output FILE]
int cmdPlay(Args args);     // play FILE

}  // namespace sonavell::cli
