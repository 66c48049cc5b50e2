#pragma once
// libmpg123 adapter: MPEG-1/2/2.5 Layer I/II/III to 16-bit signed little-endian PCM.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/PcmFormat.h"
#include "base/Result.h"

namespace sonavell {

// True when the four bytes are an MPEG audio frame header: 11 sync bits, version and layer not reserved,
// sample-rate index not 3.
bool isMpegFrameHeader(std::span<const uint8_t> fourBytes);

// Size in bytes of an ID3v2 tag at the start of `head` (header, body and footer), or 0 when there is none.
// `head` needs at least 10 bytes.
std::size_t id3v2TagSize(std::span<const uint8_t> head);

struct MpegStreamInfo {
    std::string encoding;  // "MPEG1L3", "MPEG2L2", "MPEG2DOT5L3", ...
    long rate = 0;
    int channels = 0;  // 1 for single channel, else 2
};

// How an MP3 stream's bit rate was chosen: one constant rate (the first frame's), or variable, with the
// average its Xing tag gives.
struct MpegBitrateClass {
    bool variable = false;
    int kbps = 0;  // 0 when unknown (free format, or a variable stream without frame and byte counts)
};
// The class of the stream whose first bytes (from the start of the file) are `head`; nullopt when no frame
// header follows the ID3v2 tag.
std::optional<MpegBitrateClass> mpegBitrateClass(std::span<const uint8_t> head);
std::optional<MpegBitrateClass> mpegBitrateClassOf(const std::filesystem::path& file);

// Which synthesis routine turns the decoded frequency lines into PCM.
enum class MpegSynthesis {
    Portable,  // the same PCM bytes on every machine: what a companion file is compared with
    Fastest,   // the machine's SIMD routine, different in the lowest bit: for audio analysed as a signal
};

class MpegDecoder {
public:
    // Opens a file. Accepts it as MPEG audio when its first four bytes, or the four bytes right after a
    // leading ID3v2 tag, form a frame header; failing that, when after zero padding and at most 64 KiB of
    // other bytes a frame header comes whose frames are followed by two more headers of the same stream
    // (decoding then starts there). Refuses anything else as not an MPEG audio file.
    static Result<std::unique_ptr<MpegDecoder>> open(const std::filesystem::path& file,
                                                     MpegSynthesis synthesis = MpegSynthesis::Portable);
    // The same over bytes held in memory (the bytes must outlive the decoder).
    static Result<std::unique_ptr<MpegDecoder>> openBytes(std::span<const uint8_t> bytes);

    ~MpegDecoder();
    MpegDecoder(const MpegDecoder&) = delete;
    MpegDecoder& operator=(const MpegDecoder&) = delete;

    const MpegStreamInfo& info() const;
    PcmFormat pcmFormat() const { return PcmFormat::pcm16(static_cast<float>(info().rate), info().channels); }

    // PCM bytes the stream should give, from its info tag or an estimate; 0 when unknown. For reserving.
    std::int64_t estimatedBytes() const;

    // Decodes up to out.size() bytes of PCM; returns the number written, 0 at the end of the stream. A stream
    // that ends before giving any PCM is an error.
    Result<std::size_t> read(std::span<uint8_t> out);

    struct Impl;

private:
    explicit MpegDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonavell
