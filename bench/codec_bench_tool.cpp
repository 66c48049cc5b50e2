// Helper for bench/codec_bench.sh: makes the test audio and times Sonavell's own decode and encode.
//   sonavell-codec-bench gen OUT.wav SECONDS     3-minute-style test audio: a chord plus seeded noise
//   sonavell-codec-bench decode IN.mp3            prints the seconds BacaMP32 takes and the PCM size
//   sonavell-codec-bench encode IN.wav OUT.mp3    prints the seconds reading the WAVE and writing the MP3
//   take
//   sonavell-codec-bench stream IN [mpg123]       prints the seconds reading any audio file through the
//   gateway's openAnyAudio in pieces (or an MP3 through libmpg123's fastest synthesis) and the PCM size
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "codec/WaveFile.h"

using namespace sonavell;

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int gen(const char* out, double seconds) {
    const int rate = 44100;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    PcmBytes pcm(frames * 4);
    std::mt19937 noise(2024);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < 2; ++c) {
            double x = 0.25 * std::sin(2 * std::numbers::pi * (c ? 330.0 : 220.0) * t) +
                       0.15 * std::sin(2 * std::numbers::pi * 1234.5 * t + c) +
                       0.05 * (static_cast<double>(noise()) / 4294967295.0 * 2 - 1);
            const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767)));
            pcm[4 * i + 2 * c] = static_cast<int8_t>(v & 0xFF);
            pcm[4 * i + 2 * c + 1] = static_cast<int8_t>(v >> 8);
        }
    }
    if (Status s = writeWaveFile(out, pcm, rate, 2); !s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return 1;
    }
    return 0;
}

int decode(const char* in) {
    ManipulasiMP3 m;
    const auto t0 = std::chrono::steady_clock::now();
    auto pcm = m.BacaMP32(in);
    const double secs = since(t0);
    if (!pcm) {
        std::fprintf(stderr, "%s\n", pcm.error().c_str());
        return 1;
    }
    std::printf("%.4f %zu\n", secs, pcm->size());
    return 0;
}

int encode(const char* in, const char* out) {
    const auto t0 = std::chrono::steady_clock::now();
    ManipulasiMP3 m;
    auto pcm = m.BacaMP32(in);  // a WAVE file goes through the WAVE reader
    if (!pcm) {
        std::fprintf(stderr, "%s\n", pcm.error().c_str());
        return 1;
    }
    const PcmFormat& f = *m.getAudioFormat();
    auto encoder = LameEncoder::create(static_cast<int>(f.sampleRate), f.channels);
    if (!encoder) {
        std::fprintf(stderr, "%s\n", encoder.error().c_str());
        return 1;
    }
    auto written = (*encoder)->writeFile(out, *pcm);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    std::printf("%.4f %lld\n", since(t0), static_cast<long long>(*written));
    return 0;
}

int stream(const char* in, bool mpg123) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> piece(1 << 16);
    std::int64_t bytes = 0;
    const auto drain = [&](auto& source) -> int {
        for (;;) {
            auto n = source.read(piece);
            if (!n) {
                std::fprintf(stderr, "%s\n", n.error().c_str());
                return 1;
            }
            if (*n == 0) return 0;
            bytes += static_cast<std::int64_t>(*n);
        }
    };
    int status = 0;
    if (mpg123) {
        auto d = MpegDecoder::open(in, MpegSynthesis::Fastest);
        if (!d) {
            std::fprintf(stderr, "%s\n", d.error().c_str());
            return 1;
        }
        status = drain(**d);
    } else {
        auto s = ManipulasiMP3::openAnyAudio(in);
        if (!s) {
            std::fprintf(stderr, "%s\n", s.error().c_str());
            return 1;
        }
        status = drain(**s);
    }
    if (status == 0) std::printf("%.4f %lld\n", since(t0), static_cast<long long>(bytes));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen" && argc == 4) return gen(argv[2], std::atof(argv[3]));
    if (cmd == "decode" && argc == 3) return decode(argv[2]);
    if (cmd == "encode" && argc == 4) return encode(argv[2], argv[3]);
    if (cmd == "stream" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "mpg123")))
        return stream(argv[2], argc == 4);
    std::fputs(
        "usage: sonavell-codec-bench gen OUT.wav SECONDS | decode IN.mp3 | encode IN.wav OUT.mp3 | stream IN "
        "[mpg123]\n",
        stderr);
    return 2;
}
