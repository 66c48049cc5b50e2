/*
 * Reads 16-bit PCM WAVE audio and writes it as WAVE or FLAC, with libsndfile handling the
 * containers. A write runs from writeWaveFile through writeWave to a WaveWriter, which must be
 * opened, fed whole frames and closed before the target is committed. Reading starts in
 * WaveReader::open, which turns down whatever is not little-endian 16-bit PCM, so read can hand
 * out the stored bytes unconverted. In both directions libsndfile borrows a file descriptor owned
 * by someone else, which must stay open as long as the SNDFILE does.
 */
#include "codec/WaveFile.h"

#include <sndfile.h>

#include <cstring>
#include <vector>

#include "base/AtomicFile.h"
#include "base/FileHandle.h"

namespace sonavell {

struct WaveReader::Handle {
    struct Close {
        void operator()(SNDFILE* f) const { sf_close(f); }
    };
    // Members are destroyed in reverse order, so declaring `fd` first makes sf_close run while the
    // descriptor is still open.
    UniqueFd fd;  // libsndfile reads through it and leaves closing it to us; outlives `sf`
    std::unique_ptr<SNDFILE, Close> sf;
};

namespace {

using SndPtr = std::unique_ptr<SNDFILE, WaveReader::Handle::Close>;

// Wording for the refusal message in WaveReader::open. The mask drops the container and byte-order
// bits; 16-bit PCM has no case because open accepts it before asking.
std::string subtypeName(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return "8-bit PCM";
        case SF_FORMAT_PCM_24:
            return "24-bit PCM";
        case SF_FORMAT_PCM_32:
            return "32-bit PCM";
        case SF_FORMAT_FLOAT:
            return "32-bit float";
        case SF_FORMAT_DOUBLE:
            return "64-bit float";
        case SF_FORMAT_ULAW:
            return "u-law";
        case SF_FORMAT_ALAW:
            return "A-law";
        default:
            return "compressed or unusual";
    }
}

}  // namespace

Status writeWaveFile(const std::filesystem::path& target, std::span<const int8_t> pcm, int rate,
                     int channels) {
    auto file = AtomicFile::create(target);
    if (!file) return file.failure();
    if (Status s = writeWave(**file, pcm, rate, channels); !s) return s;
    // Reached only after writeWave has closed its writer, so the final header sizes are in the
    // file before the commit.
    return (*file)->commit();
}

Status writeWave(AtomicFile& file, std::span<const int8_t> pcm, int rate, int channels) {
    auto writer = WaveWriter::open(file, rate, channels);
    if (!writer) return writer.failure();
    // WaveWriter::open has already refused fewer than one channel, so the remainder below never
    // divides by zero. A trailing partial frame is dropped: 10 stereo bytes with 4-byte frames
    // leave 8 to write.
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
    if (Status s = (*writer)->write(pcm.first(pcm.size() - pcm.size() % frameBytes)); !s) return s;
    return (*writer)->close();
}

struct WaveWriter::Handle {
    SndPtr sf;
};

Result<std::unique_ptr<WaveWriter>> WaveWriter::open(AtomicFile& file, int rate, int channels, bool flac) {
    const std::string target = file.target().string();
    const char* kind = flac ? "FLAC" : "WAVE";
    // Also protects the remainder in write(), which divides by 2 * channels_.
    if (channels < 1 || rate <= 0)
        return fail(target + ": cannot write a " + kind + " file with " + std::to_string(channels) +
                    " channels at " + std::to_string(rate) + " Hz");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info))
        return fail(target + ": cannot write a " + kind + " file with " + std::to_string(channels) +
                    " channels at " + std::to_string(rate) + " Hz");
    auto handle = std::make_unique<Handle>();
    // SF_FALSE leaves the descriptor with the AtomicFile, which therefore has to outlive the
    // writer.
    handle->sf.reset(sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE));
    // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
    if (!handle->sf) return fail(target + ": cannot write " + kind + " file (" + sf_strerror(nullptr) + ")");
    return std::unique_ptr<WaveWriter>(new WaveWriter(std::move(handle), target, channels, flac));
}

WaveWriter::WaveWriter(std::unique_ptr<Handle> handle, std::string target, int channels, bool flac)
    : handle_(std::move(handle)), target_(std::move(target)), channels_(channels), flac_(flac) {}

// A writer dropped without close() still has its SNDFILE closed by the deleter, but that result is
// lost; call close() to learn of a failure.
WaveWriter::~WaveWriter() = default;

Status WaveWriter::write(std::span<const int8_t> frames) {
    if (!handle_->sf) return fail(target_ + ": the WAVE file is already closed");
    // Raw writes keep the sample bytes exactly as given; RIFF WAVE stores them little-endian like PcmBytes.
    const auto bytes = static_cast<sf_count_t>(frames.size());
    // Six bytes of stereo are refused, since 6 % 4 is 2. An empty span passes and writes nothing.
    if (bytes % (2 * channels_) != 0) return fail(target_ + ": a WAVE write must hold whole frames");
    if (flac_) {
        // FLAC is compressed: the samples go in as numbers, not bytes.
        std::vector<short> samples(frames.size() / 2);
        // Copied rather than cast, because a span of int8_t need not be aligned for short.
        std::memcpy(samples.data(), frames.data(), samples.size() * 2);
        const auto count = static_cast<sf_count_t>(samples.size());
        // sf_write_short counts single samples, not frames: 8 stereo bytes are 4 samples, or 2
        // frames.
        if (count > 0 && sf_write_short(handle_->sf.get(), samples.data(), count) != count)
            return fail(target_ + ": write failed (" + sf_strerror(handle_->sf.get()) + ")");
        return Status::success();
    }
    if (bytes > 0 && sf_write_raw(handle_->sf.get(), frames.data(), bytes) != bytes)
        return fail(target_ + ": write failed (" + sf_strerror(handle_->sf.get()) + ")");
    return Status::success();
}

Status WaveWriter::close() {
    if (!handle_->sf) return fail(target_ + ": the WAVE file is already closed");
    // Closing writes the final chunk sizes into the header.
    if (sf_close(handle_->sf.release()) != 0) return fail(target_ + ": write failed");
    return Status::success();
}

bool WaveReader::looksLikeWave(std::span<const uint8_t> head) {
    if (head.size() < 12) return false;
    const bool riff = std::memcmp(head.data(), "RIFF", 4) == 0 || std::memcmp(head.data(), "RIFX", 4) == 0 ||
                      std::memcmp(head.data(), "RF64", 4) == 0;
    // Bytes 4 to 7 hold the chunk size and are skipped. RIFX passes this test although open()
    // refuses big-endian files.
    return riff && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

Result<std::unique_ptr<WaveReader>> WaveReader::open(const std::filesystem::path& file) {
    // Opened by the one opener, so a FIFO or a folder is refused instead of waited on.
    auto opened = openForReading(file);
    if (!opened) return opened.failure();
    // libsndfile expects a zeroed format when it is to detect the file type itself.
    SF_INFO info{};
    SndPtr sf(sf_open_fd(opened->fd.get(), SFM_READ, &info, SF_FALSE));
    if (!sf) return fail(file.string() + ": cannot read WAVE file (" + sf_strerror(nullptr) + ")");
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_RF64)
        return fail(file.string() + ": not a RIFF WAVE file");
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16)
        return fail(file.string() + ": WAVE file holds " + subtypeName(info.format) +
                    " samples; only 16-bit PCM is read");
    if ((info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG)
        return fail(file.string() + ": big-endian (RIFX) WAVE file; only little-endian is read");
    if (info.channels < 1 || info.samplerate <= 0)
        return fail(file.string() + ": WAVE file has no valid format");
    // Widened before multiplying, so long files do not overflow: 44100 stereo frames give 176400
    // bytes.
    const std::int64_t bytes = static_cast<std::int64_t>(info.frames) * 2 * info.channels;
    auto handle = std::make_unique<Handle>();
    handle->fd = std::move(opened->fd);
    handle->sf = std::move(sf);
    return std::unique_ptr<WaveReader>(
        new WaveReader(std::move(handle), file,
                       PcmFormat::pcm16(static_cast<float>(info.samplerate), info.channels), bytes));
}

WaveReader::WaveReader(std::unique_ptr<Handle> handle, std::filesystem::path file, PcmFormat format,
                       std::int64_t bytes)
    : handle_(std::move(handle)), file_(std::move(file)), format_(std::move(format)), bytes_(bytes) {}

WaveReader::~WaveReader() = default;

Result<std::size_t> WaveReader::read(std::span<uint8_t> out) {
    // Whole frames only: sf_read_raw refuses a count that splits a frame.
    const std::size_t frameBytes = static_cast<std::size_t>(format_.frameSize);
    const auto want = static_cast<sf_count_t>(out.size() - out.size() % frameBytes);
    // A buffer smaller than one frame also returns 0, which a caller cannot tell from the end of
    // the file.
    if (want == 0) return std::size_t{0};
    const sf_count_t got = sf_read_raw(handle_->sf.get(), out.data(), want);
    if (got < 0) return fail(file_.string() + ": read failed (" + sf_strerror(handle_->sf.get()) + ")");
    // Zero bytes can mean the end or an error; only sf_error tells them apart.
    if (got == 0 && sf_error(handle_->sf.get()) != SF_ERR_NO_ERROR)
        return fail(file_.string() + ": read failed (" + sf_strerror(handle_->sf.get()) + ")");
    // A file cut inside its last frame gives a few bytes more; PcmBytes holds whole frames only.
    return static_cast<std::size_t>(got) - static_cast<std::size_t>(got) % frameBytes;
}

}  // namespace sonavell
