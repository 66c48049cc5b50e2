#include <cstdio>
#include <iostream>
#include <string>

#include "Util/ManipulasiMP3.h"
#include "cli/Commands.h"
#include "codec/WaveFile.h"

namespace sonavell::cli {

int cmdDecode(Args args) {
    if (args.size() != 2) {
        std::fputs("sonavell-cli: decode takes IN OUT.wav (see --help)\n", stderr);
        return kUsage;
    }
    // The reader would print its error on its own stream as well; the command prints the one line itself.
    std::ostream discard(nullptr);
    ManipulasiMP3 audio(&std::cout, &discard);
    const std::string in(args[0]);
    const std::string out(args[1]);
    auto pcm = audio.BacaMP32(in);
    if (!pcm) {
        std::fprintf(stderr, "sonavell-cli: %s\n", pcm.error().c_str());
        return kInput;
    }
    const PcmFormat& format = *audio.getAudioFormat();
    if (Status s = writeWaveFile(out, *pcm, static_cast<int>(format.sampleRate), format.channels); !s) {
        std::fprintf(stderr, "sonavell-cli: %s\n", s.error().c_str());
        return kOutput;
    }
    return kOk;
}

}  // namespace sonavell::cli
