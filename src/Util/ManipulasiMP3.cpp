#include "Util/ManipulasiMP3.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <iostream>
#include <memory>
#include <unistd.h>
#include <vector>

#include "base/AtomicFile.h"
#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "codec/WaveFile.h"

namespace sonavell {

namespace {

// An opened audio file: its decoded format and a stream of that PCM.
class Source {
public:
    virtual ~Source() = default;
    virtual PcmFormat format() const = 0;
    virtual std::int64_t expectedBytes() const = 0;
    virtual Result<std::size_t> read(std::span<uint8_t> out) = 0;
};

class MpegSource final : public Source {
public:
    explicit MpegSource(std::unique_ptr<MpegDecoder> d) : d_(std::move(d)) {}
    PcmFormat format() const override { return d_->pcmFormat(); }
    std::int64_t expectedBytes() const override { return d_->estimatedBytes(); }
    Result<std::size_t> read(std::span<uint8_t> out) override { return d_->read(out); }

private:
    std::unique_ptr<MpegDecoder> d_;
};

class WaveSource final : public Source {
public:
    explicit WaveSource(std::unique_ptr<WaveReader> r) : r_(std::move(r)) {}
    PcmFormat format() const override { return r_->pcmFormat(); }
    std::int64_t expectedBytes() const override { return r_->byteCount(); }
    Result<std::size_t> read(std::span<uint8_t> out) override { return r_->read(out); }

private:
    std::unique_ptr<WaveReader> r_;
};

bool startsLikeWave(const std::filesystem::path& file) {
    uint8_t head[12] = {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof head) && WaveReader::looksLikeWave(head);
}

// The readers in turn: the MPEG reader, then the WAVE reader. A RIFF file can never start with a frame
// header, so the WAVE reader only gets files the MPEG reader has refused.
Result<std::unique_ptr<Source>> openSource(const std::filesystem::path& file) {
    auto mpeg = MpegDecoder::open(file);
    if (mpeg) return std::unique_ptr<Source>(std::make_unique<MpegSource>(std::move(*mpeg)));
    if (!startsLikeWave(file)) return Error{mpeg.error()};
    auto wave = WaveReader::open(file);
    if (!wave) return Error{wave.error()};
    return std::unique_ptr<Source>(std::make_unique<WaveSource>(std::move(*wave)));
}

std::filesystem::path canonicalPath(const std::filesystem::path& file, std::string& error) {
    std::error_code ec;
    // weakly_canonical: the companion of a name that does not exist itself must still resolve.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
    if (ec) error = file.string() + ": cannot resolve the path (" + ec.message() + ")";
    return p;
}

// Refuses what the writers cannot store unchanged.
Status checkWritable(const PcmFormat& f) {
    if (f.encoding != "PCM_SIGNED" || f.sampleSizeInBits != 16 || f.bigEndian)
        return fail("only 16-bit signed little-endian PCM can be saved, not " + f.describe());
    if (f.channels != 1 && f.channels != 2)
        return fail("only mono or stereo audio can be saved, not " + std::to_string(f.channels) + " channels");
    if (f.frameSize != 2 * f.channels) return fail("frame size " + std::to_string(f.frameSize) + " does not fit 16-bit " +
                                                   std::to_string(f.channels) + "-channel PCM");
    if (f.sampleRate != static_cast<float>(static_cast<long>(f.sampleRate)) ||
        !LameEncoder::supportsRate(static_cast<long>(f.sampleRate)))
        return fail("MP3 encoding takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz, not " +
                    f.describe());
    return Status::success();
}

}  // namespace

ManipulasiMP3::ManipulasiMP3(std::ostream* out, std::ostream* err)
    : out_(out ? *out : std::cout), err_(err ? *err : std::cerr) {}

namespace {

// Minutes of PCM are tens of megabytes of fresh memory; faulting them in 4 KB pages costs more than the
// copying. Where the kernel gives huge pages on request, ask for them.
void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reads the whole source in chunks straight into one growing array. With a good estimate the array is
// reserved once and never moved; the final probe for the end goes through a small buffer so that an
// exact reservation is not doubled by it.
Result<PcmBytes> readAll(Source& source, std::size_t chunk) {
    PcmBytes pcm;
    if (const std::int64_t expected = source.expectedBytes(); expected > 0) {
        pcm.reserve(static_cast<std::size_t>(expected));
        adviseHugePages(pcm.data(), pcm.capacity());
    }
    std::vector<uint8_t> spill(chunk);
    for (;;) {
        const std::size_t at = pcm.size();
        const std::size_t room = std::min(chunk, pcm.capacity() - at);
        if (room >= chunk / 2) {
            pcm.resize(at + room);
            auto got = source.read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(pcm.data()) + at, room));
            if (!got) return Error{got.error()};
            pcm.resize(at + *got);
            if (*got == 0) break;
            continue;
        }
        auto got = source.read(spill);
        if (!got) return Error{got.error()};
        if (*got == 0) break;
        const auto* p = reinterpret_cast<const int8_t*>(spill.data());
        pcm.insert(pcm.end(), p, p + *got);
    }
    // Only an estimate far too high leaves much unused; a copy then costs less than the idle memory.
    if (pcm.capacity() - pcm.size() > pcm.size() / 8 + chunk) pcm.shrink_to_fit();
    return pcm;
}

}  // namespace

Result<PcmBytes> ManipulasiMP3::BacaMP32(const std::filesystem::path& file) {
    auto report = [this](std::string message) -> Result<PcmBytes> {
        err_ << message << '\n';
        err_.flush();
        return fail(std::move(message));
    };
    std::string error;
    const std::filesystem::path canonical = canonicalPath(file, error);
    if (!error.empty()) return report(error);
    auto source = openSource(canonical);
    if (!source) return report(source.error());
    decodedFormat_ = (*source)->format();
    out_ << canonical.string() << '\n';
    out_.flush();
    auto pcm = readAll(**source, kChunk);
    if (!pcm) return report(pcm.error());
    auto tags = readMp3Tags(canonical);
    if (!tags) return report(tags.error());
    decodedTags_ = std::move(*tags);
    return pcm;
}

Status ManipulasiMP3::probe(const std::filesystem::path& file) {
    std::string error;
    const std::filesystem::path canonical = canonicalPath(file, error);
    if (!error.empty()) return fail(error);
    auto source = openSource(canonical);
    if (!source) return Error{source.error()};
    std::vector<uint8_t> chunk(kChunk);
    auto got = (*source)->read(chunk);
    if (!got) return Error{got.error()};
    return Status::success();
}

Result<PcmBytes> ManipulasiMP3::BacaMP3(const std::filesystem::path& file) {
    auto report = [this](std::string message) -> Result<PcmBytes> {
        err_ << message << '\n';
        err_.flush();
        return fail(std::move(message));
    };
    std::string error;
    const std::filesystem::path canonical = canonicalPath(file, error);
    if (!error.empty()) return report(error);
    const std::filesystem::path companion = companionPath(canonical.string());
    auto source = openSource(companion);
    if (!source) return report(source.error());
    decodedFormat_ = (*source)->format();
    auto pcm = readAll(**source, kChunk);
    if (!pcm) return report(pcm.error());
    return pcm;
}

std::string ManipulasiMP3::stripExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return path;
    const auto sep = path.rfind('/');
    if (sep != std::string::npos && sep > dot) return path;
    return path.substr(0, dot);
}

Result<std::int64_t> ManipulasiMP3::Save(std::span<const int8_t> data, const PcmFormat& format,
                                         const std::string& fileName, const Mp3Tags& tags) {
    auto report = [this](std::string message) -> Result<std::int64_t> {
        out_ << "Error: " << message << '\n';
        out_.flush();
        return fail(std::move(message));
    };
    out_ << "Input format: " << format.describe() << '\n';
    out_.flush();
    if (Status s = checkWritable(format); !s) return report(s.error());
    auto encoder = LameEncoder::create(static_cast<int>(format.sampleRate), format.channels);
    if (!encoder) return report(encoder.error());

    const std::string companion = companionPath(fileName);
    out_ << "Writing " << fileName << "..." << '\n';
    out_.flush();
    // A name ending in ".wav" is its own companion: the MP3 would replace the PCM the extraction needs.
    if (std::filesystem::path(companion).lexically_normal() == std::filesystem::path(fileName).lexically_normal())
        return report(fileName + ": the MP3 file cannot share its name with its companion WAVE file");

    // Whole frames only; both writers read the same array through their own views.
    const std::size_t frameBytes = static_cast<std::size_t>(format.frameSize);
    const std::span<const int8_t> frames = converter_.Convert(data).first(data.size() - data.size() % frameBytes);
    const std::span<const int8_t> wavSource = converter_.Convert(frames);

    // Linux has no hidden attribute: the companion keeps its plain name, which is how BacaMP3 finds it.
    // Both files are complete under temporary names before either replaces anything, so a failed save (a
    // full disk) never leaves a new companion beside an old MP3 file, or the reverse.
    auto wavFile = AtomicFile::create(companion);
    if (!wavFile) return report(wavFile.error());
    auto mp3File = AtomicFile::create(fileName);
    if (!mp3File) return report(mp3File.error());
    if (Status s = writeWave(**wavFile, wavSource, static_cast<int>(format.sampleRate), format.channels); !s)
        return report(s.error());
    auto written = (*encoder)->writeTo(**mp3File, frames);
    if (!written) return report(written.error());
    if (!tags.empty()) {
        if (Status s = writeMp3Tags((*mp3File)->tempPath(), tags); !s) return report(s.error());
        std::error_code ec;
        const auto size = std::filesystem::file_size((*mp3File)->tempPath(), ec);
        if (ec) return report(fileName + ": cannot read the size of the tagged file (" + ec.message() + ")");
        written = static_cast<std::int64_t>(size);
    }
    if (Status s = (*wavFile)->commit(); !s) return report(s.error());
    if (Status s = (*mp3File)->commit(); !s) return report(s.error());
    return *written;
}

}  // namespace sonavell
