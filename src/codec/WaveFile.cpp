#include "codec/WaveFile.h"

#include <cstring>
#include <sndfile.h>

#include "base/AtomicFile.h"

namespace sonavell {

struct WaveReader::Handle {
    struct Close {
        void operator()(SNDFILE* f) const { sf_close(f); }
    };
    std::unique_ptr<SNDFILE, Close> sf;
};

namespace {

using SndPtr = std::unique_ptr<SNDFILE, WaveReader::Handle::Close>;

std::string subtypeName(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return "8-bit PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "u-law";
        case SF_FORMAT_ALAW: return "A-law";
        default: return "compressed or unusual";
    }
}

}  // namespace

Status writeWaveFile(const std::filesystem::path& target, std::span<const int8_t> pcm, int rate, int channels) {
    auto file = AtomicFile::create(target);
    if (!file) return Error{file.error()};
    if (Status s = writeWave(**file, pcm, rate, channels); !s) return s;
    return (*file)->commit();
}

Status writeWave(AtomicFile& file, std::span<const int8_t> pcm, int rate, int channels) {
    const std::string target = file.target().string();
    if (channels < 1 || rate <= 0)
        return fail(target + ": cannot write a WAVE file with " + std::to_string(channels) + " channels at " +
                    std::to_string(rate) + " Hz");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SndPtr sf(sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!sf) return fail(target + ": cannot write WAVE file (" + sf_strerror(nullptr) + ")");
    // Raw writes keep the sample bytes exactly as given; RIFF WAVE stores them little-endian like PcmBytes.
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
    const auto whole = static_cast<sf_count_t>(pcm.size() - pcm.size() % frameBytes);
    if (whole > 0 && sf_write_raw(sf.get(), pcm.data(), whole) != whole)
        return fail(target + ": write failed (" + sf_strerror(sf.get()) + ")");
    // Closing writes the final chunk sizes into the header.
    if (sf_close(sf.release()) != 0) return fail(target + ": write failed");
    return Status::success();
}

bool WaveReader::looksLikeWave(std::span<const uint8_t> head) {
    if (head.size() < 12) return false;
    const bool riff = std::memcmp(head.data(), "RIFF", 4) == 0 || std::memcmp(head.data(), "RIFX", 4) == 0 ||
                      std::memcmp(head.data(), "RF64", 4) == 0;
    return riff && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

Result<std::unique_ptr<WaveReader>> WaveReader::open(const std::filesystem::path& file) {
    SF_INFO info{};
    SndPtr sf(sf_open(file.c_str(), SFM_READ, &info));
    if (!sf) return fail(file.string() + ": cannot read WAVE file (" + sf_strerror(nullptr) + ")");
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_RF64)
        return fail(file.string() + ": not a RIFF WAVE file");
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16)
        return fail(file.string() + ": WAVE file holds " + subtypeName(info.format) +
                    " samples; only 16-bit PCM is read");
    if ((info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG)
        return fail(file.string() + ": big-endian (RIFX) WAVE file; only little-endian is read");
    if (info.channels < 1 || info.samplerate <= 0) return fail(file.string() + ": WAVE file has no valid format");
    const std::int64_t bytes = static_cast<std::int64_t>(info.frames) * 2 * info.channels;
    auto handle = std::make_unique<Handle>();
    handle->sf = std::move(sf);
    return std::unique_ptr<WaveReader>(new WaveReader(std::move(handle), file,
                                                      PcmFormat::pcm16(static_cast<float>(info.samplerate),
                                                                       info.channels),
                                                      bytes));
}

WaveReader::WaveReader(std::unique_ptr<Handle> handle, std::filesystem::path file, PcmFormat format,
                       std::int64_t bytes)
    : handle_(std::move(handle)), file_(std::move(file)), format_(std::move(format)), bytes_(bytes) {}

WaveReader::~WaveReader() = default;

Result<std::size_t> WaveReader::read(std::span<uint8_t> out) {
    // Whole frames only: sf_read_raw refuses a count that splits a frame.
    const std::size_t frameBytes = static_cast<std::size_t>(format_.frameSize);
    const auto want = static_cast<sf_count_t>(out.size() - out.size() % frameBytes);
    if (want == 0) return std::size_t{0};
    const sf_count_t got = sf_read_raw(handle_->sf.get(), out.data(), want);
    if (got < 0) return fail(file_.string() + ": read failed (" + sf_strerror(handle_->sf.get()) + ")");
    if (got == 0 && sf_error(handle_->sf.get()) != SF_ERR_NO_ERROR)
        return fail(file_.string() + ": read failed (" + sf_strerror(handle_->sf.get()) + ")");
    // A file cut inside its last frame gives a few bytes more; PcmBytes holds whole frames only.
    return static_cast<std::size_t>(got) - static_cast<std::size_t>(got) % frameBytes;
}

}  // namespace sonavell
