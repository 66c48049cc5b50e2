#include <cstdio>
#include <iostream>
#include <string>

#include "Util/ManipulasiMP3.h"
#include "cli/Commands.h"

namespace sonavell::cli {

int cmdInfo(Args args) {
    if (args.size() != 1) return failWith(kUsage, "info takes one file (see --help)");
    std::ostream discard(nullptr);
    ManipulasiMP3 audio(&std::cout, &discard);
    auto pcm = audio.BacaMP32(std::string(args[0]));
    if (!pcm) return failWith(kInput, pcm.error());
    const PcmFormat& f = *audio.getAudioFormat();
    std::printf("encoding: %s\n", f.encoding.c_str());
    std::printf("sample rate: %.1f Hz\n", static_cast<double>(f.sampleRate));
    std::printf("sample size: %d bits\n", f.sampleSizeInBits);
    std::printf("channels: %d\n", f.channels);
    std::printf("frame size: %d bytes\n", f.frameSize);
    std::printf("frame rate: %.1f frames/s\n", static_cast<double>(f.frameRate));
    std::printf("byte order: %s\n", f.bigEndian ? "big-endian" : "little-endian");
    std::printf("PCM bytes: %zu\n", pcm->size());
    return kOk;
}

}  // namespace sonavell::cli
