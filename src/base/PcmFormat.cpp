/*
 * Builds the one-line text of a format; one and two channels get a word, while other counts are
 * written as a number, so 6 gives "6 channels".
 */
#include "base/PcmFormat.h"

#include <cstdio>

namespace sonavell {

std::string PcmFormat::describe() const {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(sampleRate));
    std::string ch = channels == 1   ? "mono"
                     : channels == 2 ? "stereo"
                                     : std::to_string(channels) + " channels";
    return encoding + " " + rate + " Hz, " + std::to_string(sampleSizeInBits) + " bit, " + ch + ", " +
           std::to_string(frameSize) + " bytes/frame, " + (bigEndian ? "big-endian" : "little-endian");
}

}  // namespace sonavell
