#include <cstdio>
#include <iostream>
#include <string>

#include "Util/ManipulasiMP3.h"
#include "cli/Commands.h"
#include "codec/WaveFile.h"

namespace sonavell::cli {

int cmdDecode(Args args) {
    if (args.size() != 2) return failWith(kUsage, "decode takes IN OUT.wav (see --help)");
    // The reader would print its error on its own stream as well; the command prints the one line itself.
    std::ostream discard(nullptr);
    ManipulasiMP3 audio(&std::cout, &discard);
    const std::string in(args[0]);
    const std::string out(args[1]);
    auto pcm = audio.BacaMP32(in);
    if (!pcm) return failWith(kInput, pcm.error());
    const PcmFormat& format = *audio.getAudioFormat();
    if (Status s = writeWaveFile(out, *pcm, static_cast<int>(format.sampleRate), format.channels); !s)
        return failWith(kOutput, s.error());
    return kOk;
}

}  // namespace sonavell::cli
