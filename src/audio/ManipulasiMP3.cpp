#include "audio/ManipulasiMP3.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "base/BoundedQueue.h"
#include "base/FileHandle.h"
#include "codec/FfmpegDecoder.h"
#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "codec/WaveFile.h"

namespace sonavell {

namespace {

class MpegSource final : public PcmStream {
public:
    explicit MpegSource(std::unique_ptr<MpegDecoder> d) : d_(std::move(d)) {}
    PcmFormat format() const override { return d_->pcmFormat(); }
    std::int64_t expectedBytes() const override { return d_->estimatedBytes(); }
    Result<std::size_t> read(std::span<uint8_t> out) override { return d_->read(out); }
    bool decodes() const override { return true; }

private:
    std::unique_ptr<MpegDecoder> d_;
};

class WaveSource final : public PcmStream {
public:
    explicit WaveSource(std::unique_ptr<WaveReader> r) : r_(std::move(r)) {}
    PcmFormat format() const override { return r_->pcmFormat(); }
    std::int64_t expectedBytes() const override { return r_->byteCount(); }
    Result<std::size_t> read(std::span<uint8_t> out) override { return r_->read(out); }
    bool decodes() const override { return false; }

private:
    std::unique_ptr<WaveReader> r_;
};

class FfmpegSource final : public PcmStream {
public:
    explicit FfmpegSource(std::unique_ptr<FfmpegDecoder> d) : d_(std::move(d)) {}
    PcmFormat format() const override { return d_->pcmFormat(); }
    std::int64_t expectedBytes() const override { return d_->estimatedBytes(); }
    Result<std::size_t> read(std::span<uint8_t> out) override { return d_->read(out); }
    bool decodes() const override { return true; }
    std::string describe() const override { return d_->describe(); }

private:
    std::unique_ptr<FfmpegDecoder> d_;
};

// Opened by the one opener first: a FIFO, a folder or a missing file is refused before any reader
// waits on it.
Result<bool> startsLikeWave(const std::filesystem::path& file) {
    auto opened = openForReading(file);
    if (!opened) return opened.failure();
    uint8_t head[12] = {};
    return preadAll(opened->fd.get(), head, sizeof head, 0) == sizeof head && WaveReader::looksLikeWave(head);
}

// A RIFF file can never start with a frame header, so a file that starts like a WAVE file goes to the
// WAVE reader first (the MPEG reader would only scan it for frames); either reader refusing it gives the
// WAVE reader's reason.
Result<std::unique_ptr<PcmStream>> openSource(const std::filesystem::path& file, MpegSynthesis synthesis) {
    auto wave = startsLikeWave(file);
    if (!wave) return wave.failure();
    if (*wave) {
        auto reader = WaveReader::open(file);
        if (reader) return std::unique_ptr<PcmStream>(std::make_unique<WaveSource>(std::move(*reader)));
        auto mpeg = MpegDecoder::open(file, synthesis);
        if (mpeg) return std::unique_ptr<PcmStream>(std::make_unique<MpegSource>(std::move(*mpeg)));
        return reader.failure();
    }
    auto mpeg = MpegDecoder::open(file, synthesis);
    if (!mpeg) return mpeg.failure();
    return std::unique_ptr<PcmStream>(std::make_unique<MpegSource>(std::move(*mpeg)));
}

Result<std::unique_ptr<PcmStream>> openSource(const std::filesystem::path& file) {
    return openSource(file, MpegSynthesis::Portable);
}

// True when the file starts with an MPEG audio frame header, at byte 0 or right after an ID3v2 tag: the
// MPEG reader's own first test. An ADTS (AAC) header has the reserved layer, so it is never taken.
bool startsLikeMpeg(int fd) {
    uint8_t head[10] = {};
    if (preadAll(fd, head, sizeof head, 0) != sizeof head) return false;
    if (isMpegFrameHeader(std::span<const uint8_t>(head, 4))) return true;
    const std::size_t tag = id3v2TagSize(head);
    if (tag == 0) return false;
    uint8_t frame[4] = {};
    return preadAll(fd, frame, sizeof frame, static_cast<off_t>(tag)) == sizeof frame &&
           isMpegFrameHeader(frame);
}

Result<std::unique_ptr<PcmStream>> mpegSource(const std::filesystem::path& file) {
    auto mpeg = MpegDecoder::open(file, MpegSynthesis::Fastest);
    if (!mpeg) return mpeg.failure();
    return std::unique_ptr<PcmStream>(std::make_unique<MpegSource>(std::move(*mpeg)));
}

Result<std::unique_ptr<PcmStream>> ffmpegSource(const std::filesystem::path& file, int audioStream,
                                                bool forMp3 = false) {
    auto ff = FfmpegDecoder::open(file, audioStream, forMp3);
    if (!ff) return ff.failure();
    return std::unique_ptr<PcmStream>(std::make_unique<FfmpegSource>(std::move(*ff)));
}

Error singleStream(const std::filesystem::path& file, int audioStream) {
    return fail(file.string() + ": has 1 audio stream (numbered from 0); there is no audio stream " +
                std::to_string(audioStream));
}

std::filesystem::path canonicalPath(const std::filesystem::path& file, std::string& error) {
    std::error_code ec;
    // weakly_canonical: the companion of a name that does not exist itself must still resolve.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
    if (ec) error = file.string() + ": cannot resolve the path (" + ec.message() + ")";
    return p;
}

// Refuses what the lossless writers cannot store unchanged: any whole rate is taken.
Status checkLossless(const PcmFormat& f) {
    if (f.encoding != "PCM_SIGNED" || f.sampleSizeInBits != 16 || f.bigEndian)
        return fail("only 16-bit signed little-endian PCM can be saved, not " + f.describe());
    if (f.channels != 1 && f.channels != 2)
        return fail("only mono or stereo audio can be saved, not " + std::to_string(f.channels) +
                    " channels");
    if (f.frameSize != 2 * f.channels || f.sampleRate <= 0 ||
        f.sampleRate != static_cast<float>(static_cast<long>(f.sampleRate)))
        return fail("cannot save " + f.describe());
    return Status::success();
}

// Refuses what the writers cannot store unchanged.
Status checkWritable(const PcmFormat& f) {
    if (f.encoding != "PCM_SIGNED" || f.sampleSizeInBits != 16 || f.bigEndian)
        return fail("only 16-bit signed little-endian PCM can be saved, not " + f.describe());
    if (f.channels != 1 && f.channels != 2)
        return fail("only mono or stereo audio can be saved, not " + std::to_string(f.channels) +
                    " channels");
    if (f.frameSize != 2 * f.channels)
        return fail("frame size " + std::to_string(f.frameSize) + " does not fit 16-bit " +
                    std::to_string(f.channels) + "-channel PCM");
    if (f.sampleRate != static_cast<float>(static_cast<long>(f.sampleRate)) ||
        !LameEncoder::supportsRate(static_cast<long>(f.sampleRate)))
        return fail(
            "MP3 encoding takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz, not " +
            f.describe());
    return Status::success();
}

}  // namespace

ManipulasiMP3::ManipulasiMP3(ConsoleSink* console) : console_(console) {}

void printFailure(ConsoleSink& console, const Error& error) {
    if (error.kind == ErrorKind::Output) console.line("Error: " + error.message);
    if (error.kind == ErrorKind::ReadAudio) console.errorLine(error.message);
}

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
Result<PcmBytes> readAllOf(PcmStream& source, std::size_t chunk, const TaskControl& control = {}) {
    PcmBytes pcm;
    const std::int64_t expected = source.expectedBytes();
    // The share read so far, from the estimate; at most 1 should the estimate be low.
    const auto progress = [&] {
        if (expected > 0)
            control.report(std::min(1.0, static_cast<double>(pcm.size()) / static_cast<double>(expected)));
    };
    if (expected > 0) {
        pcm.reserve(static_cast<std::size_t>(expected));
        adviseHugePages(pcm.data(), pcm.capacity());
    }
    std::vector<uint8_t> spill(chunk);
    for (;;) {
        if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
        progress();
        const std::size_t at = pcm.size();
        const std::size_t room = std::min(chunk, pcm.capacity() - at);
        if (room >= chunk / 2) {
            pcm.resize(at + room);
            auto got = source.read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(pcm.data()) + at, room));
            if (!got) return got.failure();
            pcm.resize(at + *got);
            if (*got == 0) break;
            continue;
        }
        auto got = source.read(spill);
        if (!got) return got.failure();
        if (*got == 0) break;
        const auto* p = reinterpret_cast<const int8_t*>(spill.data());
        pcm.insert(pcm.end(), p, p + *got);
    }
    // Only an estimate far too high leaves much unused; a copy then costs less than the idle memory.
    if (pcm.capacity() - pcm.size() > pcm.size() / 8 + chunk) pcm.shrink_to_fit();
    return pcm;
}

}  // namespace

namespace {

Error readFailure(std::string message) { return fail(ErrorKind::ReadAudio, std::move(message)); }
Error readFailure(const Error& e) { return Error(ErrorKind::ReadAudio, e.message, e.code); }
// A failure while reading `source`: a decoder's message is named by the file; the WAVE reader's names it.
Error streamFailure(const PcmStream& source, const std::filesystem::path& file, const std::string& message) {
    return readFailure(source.decodes() ? file.string() + ": " + message : message);
}

}  // namespace

Result<PcmBytes> ManipulasiMP3::BacaMP32(const std::filesystem::path& file, const TaskControl& control) {
    auto source = openMP3(file, true);
    if (!source) return source.failure();
    auto pcm = readAllOf(**source, kChunk, control);
    if (!pcm && pcm.kind() == ErrorKind::Cancelled) return pcm.failure();
    if (!pcm) return readFailure(pcm.failure());
    return pcm;
}

Status ManipulasiMP3::probe(const std::filesystem::path& file) {
    std::string error;
    const std::filesystem::path canonical = canonicalPath(file, error);
    if (!error.empty()) return readFailure(error);
    auto source = openSource(canonical);
    if (!source) return readFailure(source.failure());
    std::vector<uint8_t> chunk(kChunk);
    auto got = (*source)->read(chunk);
    if (!got) return readFailure(got.failure());
    return Status::success();
}

Result<PcmBytes> ManipulasiMP3::BacaMP3(const std::filesystem::path& file) {
    std::string error;
    const std::filesystem::path canonical = canonicalPath(file, error);
    if (!error.empty()) return readFailure(error);
    const std::filesystem::path companion = companionPath(canonical.string());
    auto source = openSource(companion);
    if (!source) return readFailure(source.failure());
    decodedFormat_ = (*source)->format();
    auto pcm = readAllOf(**source, kChunk);
    if (!pcm) return readFailure(pcm.failure());
    return pcm;
}

Result<std::unique_ptr<PcmStream>> ManipulasiMP3::openMP3(const std::filesystem::path& file, bool announce) {
    std::string error;
    const std::filesystem::path canonical = canonicalPath(file, error);
    if (!error.empty()) return readFailure(error);
    auto source = openSource(canonical);
    if (!source) return readFailure(source.failure());
    decodedFormat_ = (*source)->format();
    if (announce) say(canonical.string());
    auto tags = readMp3Tags(canonical);
    if (!tags) return readFailure(tags.failure());
    decodedTags_ = std::move(*tags);
    return source;
}

void ManipulasiMP3::announce(const std::filesystem::path& file) {
    std::string error;
    say(canonicalPath(file, error).string());
}

Result<std::unique_ptr<PcmStream>> ManipulasiMP3::openCompanion(const std::filesystem::path& file) {
    std::string error;
    const std::filesystem::path canonical = canonicalPath(file, error);
    if (!error.empty()) return readFailure(error);
    auto source = openSource(companionPath(canonical.string()));
    if (!source) return readFailure(source.failure());
    decodedFormat_ = (*source)->format();
    return source;
}

Result<std::unique_ptr<PcmStream>> ManipulasiMP3::openFile(const std::filesystem::path& file,
                                                           MpegSynthesis synthesis) {
    return openSource(file, synthesis);
}

Result<std::unique_ptr<PcmStream>> ManipulasiMP3::openAnyAudio(const std::filesystem::path& file,
                                                               int audioStream, bool forMp3) {
    bool wave = false, mpeg = false;
    {
        auto opened = openForReading(file);
        if (!opened) return opened.failure();
        uint8_t head[12] = {};
        wave = preadAll(opened->fd.get(), head, sizeof head, 0) == sizeof head &&
               WaveReader::looksLikeWave(head);
        mpeg = !wave && startsLikeMpeg(opened->fd.get());
    }
    // WAVE of 16-bit PCM keeps libsndfile; a WAVE file of other samples (24-bit, float) goes to FFmpeg,
    // which converts them.
    if (wave) {
        auto own = openSource(file, MpegSynthesis::Fastest);
        if (own && forMp3 && !LameEncoder::supportsRate(static_cast<long>((*own)->format().sampleRate)))
            return ffmpegSource(file, audioStream, true);
        if (own) {
            if (audioStream > 0) return singleStream(file, audioStream);
            return own;
        }
        auto ff = ffmpegSource(file, audioStream, forMp3);
        if (ff) return ff;
        // FFmpeg knows the container better: its reason (an unknown codec) over the WAVE reader's.
        if (ff.kind() == ErrorKind::Input) return ff.failure();
        return own.failure();
    }
    // MP3 too: FFmpeg's decoder takes less time than libmpg123's (bench/codec_bench.sh), and gives as many
    // samples, the encoder delay and padding trimmed alike.
    auto ff = ffmpegSource(file, audioStream, forMp3);
    if (ff) return ff;
    if (ff.kind() == ErrorKind::Input && !mpeg) return ff.failure();  // a container FFmpeg knows, refused
    // Nothing FFmpeg reads, or MPEG frames it refused: libmpg123, which finds frames behind more junk, or
    // its reason, as the byte-echo mode gives it.
    auto own = mpegSource(file);
    if (own) {
        if (audioStream > 0) return singleStream(file, audioStream);
        return own;
    }
    return own.failure();
}

Status ManipulasiMP3::probeAnyAudio(const std::filesystem::path& file, int audioStream) {
    auto source = openAnyAudio(file, audioStream);
    if (!source) return readFailure(source.failure());
    std::vector<uint8_t> chunk(kChunk);
    auto got = (*source)->read(chunk);
    if (!got) return streamFailure(**source, file, got.error());
    return Status::success();
}

const std::vector<std::string>& ManipulasiMP3::anyAudioExtensions() {
    static const std::vector<std::string> names{"mp3",  "wav", "flac", "m4a",  "aac", "mp4", "ogg", "oga",
                                                "opus", "mkv", "mka",  "webm", "mov", "ts",  "wma", "aiff"};
    return names;
}

bool ManipulasiMP3::looksLikeAudio(const std::filesystem::path& file) {
    return FfmpegDecoder::looksLikeAudio(file);
}

Result<std::unique_ptr<PcmStream>> ManipulasiMP3::openAnnounced(const std::filesystem::path& file,
                                                                int audioStream,
                                                                std::filesystem::path& canonical) {
    std::string error;
    canonical = canonicalPath(file, error);
    if (!error.empty()) return readFailure(error);
    auto source = openAnyAudio(canonical, audioStream);
    if (!source) return readFailure(source.failure());
    decodedFormat_ = (*source)->format();
    sourceKind_ = (*source)->describe();
    say(canonical.string());
    return source;
}

Result<PcmBytes> ManipulasiMP3::readAnyAudio(const std::filesystem::path& file, int audioStream,
                                             const TaskControl& control) {
    std::filesystem::path canonical;
    auto source = openAnnounced(file, audioStream, canonical);
    if (!source) return source.failure();
    auto pcm = readAllOf(**source, kChunk, control);
    if (!pcm && pcm.kind() == ErrorKind::Cancelled) return pcm.failure();
    if (!pcm) return streamFailure(**source, canonical, pcm.error());
    return pcm;
}

Result<std::int64_t> ManipulasiMP3::countAnyAudio(const std::filesystem::path& file, int audioStream) {
    std::filesystem::path canonical;
    auto source = openAnnounced(file, audioStream, canonical);
    if (!source) return source.failure();
    std::vector<uint8_t> chunk(kChunk);
    std::int64_t bytes = 0;
    for (;;) {
        auto got = (*source)->read(chunk);
        if (!got) return streamFailure(**source, canonical, got.error());
        if (*got == 0) return bytes;
        bytes += static_cast<std::int64_t>(*got);
    }
}

Result<PcmBytes> ManipulasiMP3::readAll(PcmStream& source, const TaskControl& control) {
    return readAllOf(source, kChunk, control);
}

std::string ManipulasiMP3::stripExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return path;
    const auto sep = path.rfind('/');
    if (sep != std::string::npos && sep > dot) return path;
    return path.substr(0, dot);
}

// ---- writing ----

struct SaveStream::Impl {
    // At least this many slices in flight; more when the caller asks for seconds of audio.
    static constexpr std::size_t kQueueSlices = 4;
    static std::size_t queueSlices(float rate, double seconds) {
        const double frames = seconds * static_cast<double>(rate);
        return std::max(
            kQueueSlices,
            static_cast<std::size_t>(std::ceil(frames / static_cast<double>(LameEncoder::kFramesPerCall))));
    }
    Impl(float rate, double queueSeconds) : queue(queueSlices(rate, queueSeconds)) {}

    SaveHooks hooks;
    Mp3Tags tags;
    std::string fileName;
    std::size_t frameBytes = 0;
    std::size_t sliceBytes = 0;
    std::unique_ptr<LameEncoder> encoder;
    LameBitrate bitrate;                  // read from the encoder before its thread starts
    std::unique_ptr<AtomicFile> wavFile;  // none when only the MP3 is written
    std::unique_ptr<AtomicFile> mp3File;
    std::unique_ptr<WaveWriter> wave;  // declared after the files: closed before them
    std::vector<int8_t> pending;       // caller's side: PCM not yet a whole slice
    std::string failure;               // caller's side: the first error, given again by later calls
    int failureCode = 0;               // its errno, when a system call failed
    bool ended = false;                // caller's side: commit has begun

    // Slices of kFramesPerCall frames, the slices the whole-file encoder uses, so the MP3 bytes are the
    // same however the PCM arrives.
    BoundedQueue<std::vector<int8_t>> queue;
    // The encoder's side, read by the caller only after the queue refused a slice or the thread ended.
    std::string encoderError;
    std::int64_t written = 0;  // MP3 bytes, final once the thread has ended
    std::size_t sliceIndex = 0;
    std::thread thread;  // none when the caller encodes

    Error saveFailure(std::string message, int code = 0) {
        if (failure.empty()) {
            failure = message;
            failureCode = code;
        }
        return Error(ErrorKind::Output, std::move(message), code);
    }
    // Keeps the errno of a failed system call, which the windows word the reason from.
    Error saveFailure(const Error& e) { return saveFailure(e.message, e.code); }

    // Encodes one slice; the hook may fail it first.
    Status encodeSlice(std::vector<int8_t>& slice) {
        if (hooks.beforeEncode) {
            if (Status s = hooks.beforeEncode(sliceIndex); !s) return s;
        }
        ++sliceIndex;
        auto n = encoder->appendTo(*mp3File, slice);
        if (!n) return n.failure();
        written += *n;
        return Status::success();
    }

    Status finishEncoding() {
        auto n = encoder->finishTo(*mp3File, written);
        if (!n) return n.failure();
        written += *n;
        return Status::success();
    }

    void encodeLoop() {
        // A failure stops the caller's next push.
        const auto finish = [&](std::string error) {
            encoderError = std::move(error);
            queue.cancel();
        };
        while (auto slice = queue.pop()) {
            if (Status s = encodeSlice(*slice); !s) return finish(s.error());
            slice->clear();
            queue.giveBack(std::move(*slice));
        }
        if (queue.cancelled()) return;  // abandoned
        if (Status s = finishEncoding(); !s) return finish(s.error());
    }

    // Hands one slice to the encoder, waiting while the queue is full.
    Status push(std::vector<int8_t>&& slice) {
        if (!thread.joinable() && encoderError.empty() && !queue.cancelled()) {
            // No encoder thread: this one encodes.
            Status s = encodeSlice(slice);
            if (!s) encoderError = s.error();
            slice.clear();
            queue.giveBack(std::move(slice));
            return s;
        }
        if (queue.push(std::move(slice))) return Status::success();
        if (thread.joinable()) thread.join();
        return fail(encoderError.empty() ? "the MP3 encoder stopped early" : encoderError);
    }

    // Writes the whole frames of `pending` (all of it but a partial frame when `last`) to the WAVE file
    // and passes them to the encoder.
    Status send(bool last) {
        std::size_t bytes = std::min(pending.size(), sliceBytes);
        if (last) bytes -= bytes % frameBytes;
        if (bytes == 0) return Status::success();
        std::vector<int8_t> slice = queue.reuse();
        slice.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(bytes));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(bytes));
        if (wave) {
            if (Status s = wave->write(slice); !s) return s;
        }
        if (!encoder) return Status::success();  // a lossless file: the writer is the whole save
        return push(std::move(slice));
    }

    void abandon() {
        queue.cancel();
        if (thread.joinable()) thread.join();
    }
};

namespace {

Result<std::int64_t> losslessSize(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return fail(file.string() + ": cannot read the size of the written file (" + ec.message() + ")");
    return static_cast<std::int64_t>(size);
}

}  // namespace

SaveFormat saveFormatOf(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wav") return SaveFormat::Wave;
    if (ext == ".flac") return SaveFormat::Flac;
    return SaveFormat::Mp3;
}

SaveStream::SaveStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SaveStream::~SaveStream() {
    impl_->abandon();
    impl_->wave.reset();
}

Status SaveStream::write(std::span<const int8_t> pcm) {
    Impl& d = *impl_;
    if (!d.failure.empty()) return Error(ErrorKind::Output, d.failure, d.failureCode);
    if (d.ended) return fail("the save is already complete");
    while (!pcm.empty()) {
        const std::size_t take = std::min(pcm.size(), d.sliceBytes - d.pending.size());
        d.pending.insert(d.pending.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(take));
        pcm = pcm.subspan(take);
        if (d.pending.size() == d.sliceBytes) {
            if (Status s = d.send(false); !s) return d.saveFailure(s.failure());
        }
    }
    return Status::success();
}

LameBitrate SaveStream::bitrate() const { return impl_->bitrate; }

Result<std::int64_t> SaveStream::commit() {
    Impl& d = *impl_;
    if (!d.failure.empty()) return Error(ErrorKind::Output, d.failure, d.failureCode);
    if (d.ended) return fail("the save is already complete");
    if (Status s = d.send(true); !s) return d.saveFailure(s.failure());
    d.ended = true;
    d.queue.close();
    if (d.thread.joinable()) {
        d.thread.join();
    } else if (d.encoder && d.encoderError.empty()) {
        if (Status s = d.finishEncoding(); !s) d.encoderError = s.error();
    }
    if (!d.encoderError.empty()) return d.saveFailure(d.encoderError);
    if (d.wave) {
        if (Status s = d.wave->close(); !s) return d.saveFailure(s.failure());
    }
    auto written = d.encoder ? tagFinishedMp3(d.mp3File->tempPath(), d.tags, d.written)
                             : losslessSize(d.mp3File->tempPath());
    if (!written) return d.saveFailure(written.failure());
    if (d.wavFile) {
        if (Status s = d.wavFile->commit(); !s) return d.saveFailure(s.failure());
    }
    if (Status s = d.mp3File->commit(); !s) return d.saveFailure(s.failure());
    return *written;
}

Result<std::unique_ptr<SaveStream>> ManipulasiMP3::beginSave(const PcmFormat& format,
                                                             const std::string& fileName, const Mp3Tags& tags,
                                                             SaveHooks hooks, SaveFiles files,
                                                             LameBitrate bitrate, EncoderThread encoderThread,
                                                             double queueSeconds) {
    const auto saveFailure = [](std::string message, int code = 0) {
        return Error(ErrorKind::Output, std::move(message), code);
    };
    say("Input format: " + format.describe());
    const SaveFormat saveFormat = files == SaveFiles::Mp3Only ? saveFormatOf(fileName) : SaveFormat::Mp3;
    if (saveFormat != SaveFormat::Mp3) {
        if (Status s = checkLossless(format); !s) return saveFailure(s.error());
        say("Writing " + fileName + "...");
        auto d = std::make_unique<SaveStream::Impl>(format.sampleRate, queueSeconds);
        d->hooks = std::move(hooks);
        d->fileName = fileName;
        d->frameBytes = static_cast<std::size_t>(format.frameSize);
        d->sliceBytes = LameEncoder::kFramesPerCall * d->frameBytes;
        auto file = AtomicFile::create(fileName);
        if (!file) return saveFailure(file.error());
        d->mp3File = std::move(*file);
        auto wave = WaveWriter::open(*d->mp3File, static_cast<int>(format.sampleRate), format.channels,
                                     saveFormat == SaveFormat::Flac);
        if (!wave) return saveFailure(wave.error());
        d->wave = std::move(*wave);
        d->pending.reserve(d->sliceBytes);
        return std::unique_ptr<SaveStream>(new SaveStream(std::move(d)));
    }
    if (Status s = checkWritable(format); !s) return saveFailure(s.error());
    auto encoder = LameEncoder::create(static_cast<int>(format.sampleRate), format.channels, false, bitrate);
    if (!encoder) return saveFailure(encoder.error());

    const std::string companion = companionPath(fileName);
    say("Writing " + fileName + "...");
    const bool withCompanion = files == SaveFiles::Mp3AndCompanion;
    // A name ending in ".wav" is its own companion: the MP3 would replace the PCM the extraction needs.
    if (withCompanion && std::filesystem::path(companion).lexically_normal() ==
                             std::filesystem::path(fileName).lexically_normal())
        return saveFailure(fileName + ": the MP3 file cannot share its name with its companion WAVE file");

    auto d = std::make_unique<SaveStream::Impl>(format.sampleRate, queueSeconds);
    d->hooks = std::move(hooks);
    d->tags = tags;
    d->fileName = fileName;
    d->frameBytes = static_cast<std::size_t>(format.frameSize);
    d->sliceBytes = LameEncoder::kFramesPerCall * d->frameBytes;
    d->encoder = std::move(*encoder);
    d->bitrate = {d->encoder->vbrQuality() < 0 ? d->encoder->bitrateKbps() : 0, d->encoder->vbrQuality()};
    // Linux has no hidden attribute: the companion keeps its plain name, which is how BacaMP3 finds it.
    // Both files are complete under temporary names before either replaces anything, so a failed save (a
    // full disk) never leaves a new companion beside an old MP3 file, or the reverse.
    if (withCompanion) {
        auto wavFile = AtomicFile::create(companion);
        if (!wavFile) return saveFailure(wavFile.error(), wavFile.failure().code);
        d->wavFile = std::move(*wavFile);
    }
    auto mp3File = AtomicFile::create(fileName);
    if (!mp3File) return saveFailure(mp3File.error(), mp3File.failure().code);
    d->mp3File = std::move(*mp3File);
    if (withCompanion) {
        auto wave = WaveWriter::open(*d->wavFile, static_cast<int>(format.sampleRate), format.channels);
        if (!wave) return saveFailure(wave.error());
        d->wave = std::move(*wave);
    }
    d->pending.reserve(d->sliceBytes);
    if (encoderThread == EncoderThread::Own) {
        SaveStream::Impl* impl = d.get();
        d->thread = std::thread([impl] { impl->encodeLoop(); });
    }
    return std::unique_ptr<SaveStream>(new SaveStream(std::move(d)));
}

Result<std::int64_t> ManipulasiMP3::Save(std::span<const int8_t> data, const PcmFormat& format,
                                         const std::string& fileName, const Mp3Tags& tags, SaveFiles files,
                                         LameBitrate bitrate, const TaskControl& control) {
    auto stream = beginSave(format, fileName, tags, {}, files, bitrate);
    if (!stream) return stream.failure();
    // In pieces, for the progress and a cancel between them (the stream, dropped, removes both files); the
    // encoder slices the PCM alike however it arrives.
    const std::span<const int8_t> pcm = converter_.Convert(data);
    constexpr std::size_t kPiece = 1 << 18;  // about 1.5 s of CD audio
    for (std::size_t at = 0; at < pcm.size(); at += kPiece) {
        if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
        control.report(static_cast<double>(at) / static_cast<double>(pcm.size()));
        if (Status s = (*stream)->write(pcm.subspan(at, std::min(kPiece, pcm.size() - at))); !s)
            return s.failure();
    }
    if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
    auto written = (*stream)->commit();
    if (written) control.report(1.0);
    return written;
}

}  // namespace sonavell
