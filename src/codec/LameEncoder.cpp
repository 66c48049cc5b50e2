/*
 * Feeds 16-bit PCM to LAME and collects the MP3 bytes in memory or in an AtomicFile. create()
 * configures the handle and is the only way to get an encoder; after that the order is encode()
 * any number of times, flush() once, then infoFrame(). writeFile, writeTo, appendTo and finishTo
 * wrap that order for files, passing every piece through the reused buffers samples_ and out_. The
 * encoder carries one stream's state, so an object serves one output.
 */
#include "codec/LameEncoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/AtomicFile.h"

namespace sonavell {

// Defined here so that the header needs no LAME include; the destructor is defaulted in this file
// for the same reason, as unique_ptr needs the complete type to delete it.
struct LameEncoder::Handle {
    struct Close {
        void operator()(lame_global_flags* flags) const { lame_close(flags); }
    };
    std::unique_ptr<lame_global_flags, Close> gf;
};

namespace {

// LAME prints warnings and its configuration on stderr by default; the console is ours.
void silent(const char*, va_list) {}

std::string lameError(int code) {
    switch (code) {
        case -2:
            return "out of memory";
        case -3:
            return "not initialized";
        default:
            return "LAME encoding failed (returned " + std::to_string(code) + ")";
    }
}

// LAME's stated bound for one call, where frames counts samples per channel: 8192 frames need
// 10240 + 7200 = 17440 bytes.
std::size_t worstCaseBytes(std::size_t frames) { return frames * 5 / 4 + 7200; }

}  // namespace

bool LameEncoder::supportsRate(long rate) {
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

int LameEncoder::vbrQualityFor(int kbps) {
    // Average bit rates of lame -V0 .. -V9 on music.
    constexpr int kAverages[] = {245, 225, 190, 175, 165, 130, 115, 100, 85, 65};
    int best = 0;
    for (int q = 0; q < 10; ++q) {
        // The strict comparison keeps the earlier, better quality on a tie: 170 is 5 away from
        // both 175 and 165 and gives 3. Values beyond the table settle at its ends, so 320 gives 0
        // and 32 gives 9.
        if (std::abs(kAverages[q] - kbps) < std::abs(kAverages[best] - kbps)) best = q;
    }
    return best;
}

int LameEncoder::bitrateKbps() const { return lame_get_brate(handle_->gf.get()); }

int LameEncoder::vbrQuality() const {
    lame_global_flags* gf = handle_->gf.get();
    return lame_get_VBR(gf) == vbr_off ? -1 : lame_get_VBR_q(gf);
}

Result<std::unique_ptr<LameEncoder>> LameEncoder::create(int rate, int channels, bool bigEndian,
                                                         Bitrate bitrate) {
    if (channels != 1 && channels != 2)
        return fail("MP3 encoding takes 1 or 2 channels, not " + std::to_string(channels));
    if (!supportsRate(rate))
        return fail(
            "MP3 encoding takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz, not " +
            std::to_string(rate) + " Hz");
    auto handle = std::make_unique<Handle>();
    handle->gf.reset(lame_init());
    if (!handle->gf) return fail("out of memory");
    lame_global_flags* gf = handle->gf.get();
    // Installed before the other settings, so that messages from set-up are silenced too.
    lame_set_errorf(gf, silent);
    lame_set_debugf(gf, silent);
    lame_set_msgf(gf, silent);
    lame_set_in_samplerate(gf, rate);
    lame_set_num_channels(gf, channels);
    lame_set_quality(gf, 5);
    // The lame command line computes the Radio ReplayGain for the info tag by default; do the same so the
    // file matches what `lame -q 5` writes.
    lame_set_findReplayGain(gf, 1);
    // A constant rate wins when both fields are set. When neither is, no call is made and LAME's
    // default stands.
    if (bitrate.cbrKbps > 0) {
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, bitrate.cbrKbps);
    } else if (bitrate.vbrQuality >= 0) {
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_q(gf, std::min(bitrate.vbrQuality, 9));
    }
    // Must follow all the setters, as LAME derives its working parameters from them here. On
    // failure handle goes out of scope and closes LAME.
    const int rc = lame_init_params(gf);
    if (rc < 0) return fail("parameters not supported by LAME (returned " + std::to_string(rc) + ")");
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<LameEncoder>(new LameEncoder(std::move(handle), channels, bigEndian));
}

LameEncoder::LameEncoder(std::unique_ptr<Handle> handle, int channels, bool bigEndian)
    : handle_(std::move(handle)), channels_(channels), bigEndian_(bigEndian) {}

LameEncoder::~LameEncoder() = default;

Status LameEncoder::encode(std::span<const int8_t> pcm, std::vector<uint8_t>& out) {
    const std::size_t frameBytes = static_cast<std::size_t>(frameSize());
    // Integer division drops a partial frame: 10 bytes of stereo are 2 frames, and the last 2
    // bytes are ignored.
    std::size_t frames = pcm.size() / frameBytes;
    const int8_t* src = pcm.data();
    // Sized once for the largest chunk; a shorter last chunk fills only the first count entries.
    samples_.resize(std::min(frames, kFramesPerCall) * static_cast<std::size_t>(channels_));
    while (frames > 0) {
        const std::size_t n = std::min(frames, kFramesPerCall);
        const std::size_t count = n * static_cast<std::size_t>(channels_);
        // Assemble each sample from its two bytes: the input order is fixed, the host's is not.
        const auto* b = reinterpret_cast<const uint8_t*>(src);
        // The bytes are read unsigned so that the low one cannot sign-extend over the high one.
        // Bytes 12 34 (hex) give 0x1234 in big-endian order and 0x3412 in little-endian order; FF
        // FE in big-endian order gives -2.
        if (bigEndian_) {
            for (std::size_t i = 0; i < count; ++i)
                samples_[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]));
        } else {
            for (std::size_t i = 0; i < count; ++i)
                samples_[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8));
        }
        const std::size_t before = out.size();
        // Room for the worst case is added first and trimmed to the bytes written afterwards. LAME
        // may return 0 while it is still buffering, which leaves out at its former size.
        out.resize(before + worstCaseBytes(n));
        // The length passed is n, the samples per channel, not count. Mono passes the same buffer
        // for left and right.
        const int written =
            channels_ == 2
                ? lame_encode_buffer_interleaved(handle_->gf.get(), samples_.data(), static_cast<int>(n),
                                                 out.data() + before, static_cast<int>(out.size() - before))
                : lame_encode_buffer(handle_->gf.get(), samples_.data(), samples_.data(), static_cast<int>(n),
                                     out.data() + before, static_cast<int>(out.size() - before));
        if (written < 0) {
            // Drops only this chunk's space; bytes from earlier chunks of the same call stay in
            // out.
            out.resize(before);
            return fail(lameError(written));
        }
        out.resize(before + static_cast<std::size_t>(written));
        src += n * frameBytes;
        frames -= n;
    }
    return Status::success();
}

Status LameEncoder::flush(std::vector<uint8_t>& out) {
    const std::size_t before = out.size();
    // 7200 bytes is the room LAME asks for when flushing.
    out.resize(before + 7200);
    const int written = lame_encode_flush(handle_->gf.get(), out.data() + before, 7200);
    if (written < 0) {
        out.resize(before);
        return fail(lameError(written));
    }
    out.resize(before + static_cast<std::size_t>(written));
    return Status::success();
}

std::vector<uint8_t> LameEncoder::infoFrame() const {
    std::vector<uint8_t> frame(2880);  // larger than any Layer III frame
    const std::size_t n = lame_get_lametag_frame(handle_->gf.get(), frame.data(), frame.size());
    // LAME returns the size it needs when the buffer is too small, without filling it, so a larger
    // n counts as no frame.
    frame.resize(n <= frame.size() ? n : 0);
    return frame;
}

Result<std::int64_t> LameEncoder::writeFile(const std::filesystem::path& target,
                                            std::span<const int8_t> pcm) {
    auto file = AtomicFile::create(target);
    if (!file) return file.failure();
    auto written = writeTo(**file, pcm);
    if (!written) return written;
    if (Status s = (*file)->commit(); !s) return s.failure();
    return written;
}

Result<std::int64_t> LameEncoder::writeTo(AtomicFile& file, std::span<const int8_t> pcm) {
    std::int64_t total = 0;
    // Encode in slices so the encoded copy of the whole audio is never held in memory.
    const std::size_t slice = kFramesPerCall * static_cast<std::size_t>(frameSize());
    const std::size_t whole = pcm.size() - pcm.size() % static_cast<std::size_t>(frameSize());
    for (std::size_t pos = 0; pos < whole; pos += slice) {
        auto n = appendTo(file, pcm.subspan(pos, std::min(slice, whole - pos)));
        if (!n) return n;
        total += *n;
    }
    // Runs even for empty PCM, with total 0.
    auto n = finishTo(file, total);
    if (!n) return n;
    return total + *n;
}

Result<std::int64_t> LameEncoder::appendTo(AtomicFile& file, std::span<const int8_t> pcm) {
    // clear() keeps the capacity, so later pieces rarely allocate. The file is written only after
    // the whole piece has encoded.
    out_.clear();
    if (Status s = encode(pcm, out_); !s) return s.failure();
    if (Status s = file.write(out_); !s) return s.failure();
    return static_cast<std::int64_t>(out_.size());
}

Result<std::int64_t> LameEncoder::finishTo(AtomicFile& file, std::int64_t writtenSoFar) {
    out_.clear();
    if (Status s = flush(out_); !s) return s.failure();
    if (Status s = file.write(out_); !s) return s.failure();
    const auto appended = static_cast<std::int64_t>(out_.size());
    // LAME wrote a placeholder first frame; now that the stream is complete, put the real info frame there.
    const std::vector<uint8_t> info = infoFrame();
    // The frame overwrites bytes at offset 0, so the file must hold at least that many and the MP3
    // stream must start at its beginning. Nothing is added to the length, which is why only the
    // flushed bytes are returned.
    if (!info.empty() && static_cast<std::int64_t>(info.size()) <= writtenSoFar + appended)
        if (Status s = file.writeAt(info, 0); !s) return s.failure();
    return appended;
}

}  // namespace sonavell
