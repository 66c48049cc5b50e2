#pragma once
// The one gateway between audio files and PCM: decodes MP3 files, reads and writes the companion WAVE file,
// and writes the watermarked MP3 through LAME.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "Util/Converter.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "codec/Mp3Tags.h"

namespace sonavell {

class ManipulasiMP3 {
public:
    static constexpr std::size_t kChunk = 4096;

    // Console streams; tests may redirect them. Defaults are std::cout / std::cerr.
    explicit ManipulasiMP3(std::ostream* out = nullptr, std::ostream* err = nullptr);

    // Decodes an MPEG audio file (Layer I/II/III, MPEG-1/2/2.5) to PcmBytes, and keeps its ID3 tags for
    // getTags(). Prints the canonical path on the console on success; a failure is printed on the error
    // stream and returned as the error value.
    Result<PcmBytes> BacaMP32(const std::filesystem::path& file);

    // Opens `file` as BacaMP32 does and decodes its first chunk, printing nothing: the error BacaMP32 would
    // give for a file that is missing, not audio or cut before its first frame, without decoding it all.
    static Status probe(const std::filesystem::path& file);

    // Reads the PCM of the companion WAVE file of `file` (stripExtension(canonical path) + ".wav").
    // `file` itself is never opened.
    Result<PcmBytes> BacaMP3(const std::filesystem::path& file);

    // Format of the latest read that got as far as opening its source; empty before that.
    const std::optional<PcmFormat>& getAudioFormat() const { return decodedFormat_; }
    // Precondition: a read has set the format. Returns 0 otherwise.
    float getSampleRate() const { return decodedFormat_ ? decodedFormat_->sampleRate : 0.0f; }
    // ID3 tags of the file of the latest successful BacaMP32; empty for an untagged file.
    const Mp3Tags& getTags() const { return decodedTags_; }

    static PcmBytes getSignal(std::span<const int8_t> bytes) { return PcmBytes(bytes.begin(), bytes.end()); }

    // Path without its extension; a dot inside a directory name is not an extension.
    static std::string stripExtension(const std::string& path);
    // The companion WAVE path for an MP3 path.
    static std::string companionPath(const std::string& mp3Path) { return stripExtension(mp3Path) + ".wav"; }

    // Writes the companion WAVE file, then the MP3 file through LAME. A trailing partial frame is dropped.
    // Each file is written to a temporary file in its folder and renamed into place when complete.
    // `tags` (the cover's, from getTags()) are put on the MP3 file by TagLib before it replaces anything;
    // the audio frames stay LAME's output. A tag that cannot be copied fails the save: no file is written.
    // Returns the size of the MP3 file; on failure prints "Error: " + message and returns the error.
    Result<std::int64_t> Save(std::span<const int8_t> data, const PcmFormat& format, const std::string& fileName,
                              const Mp3Tags& tags = {});

private:
    std::ostream& out_;
    std::ostream& err_;
    std::optional<PcmFormat> decodedFormat_;
    Mp3Tags decodedTags_;
    Converter converter_;
};

}  // namespace sonavell
