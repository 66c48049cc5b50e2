#include "codec/MpegDecoder.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/FileHandle.h"

namespace sonavell {

namespace {

// The portable C synthesis: the SIMD routines round differently in the lowest bit, and extraction compares
// a fresh decoding with one made earlier, possibly on another machine. nullptr: libmpg123's own choice.
const char* decoderName(MpegSynthesis s) { return s == MpegSynthesis::Portable ? "generic" : nullptr; }

struct MpgDelete {
    void operator()(mpg123_handle* mh) const { mpg123_delete(mh); }
};
using Mpg123Ptr = std::unique_ptr<mpg123_handle, MpgDelete>;

Status initLibrary() {
    static std::once_flag once;
    static int rc = MPG123_OK;
    std::call_once(once, [] { rc = mpg123_init(); });
    if (rc != MPG123_OK)
        return fail(std::string("cannot start the MPEG decoder (") + mpg123_plain_strerror(rc) + ")");
    return Status::success();
}

// Bounds of the search for the first frame: zero padding after a tag is skipped up to kMaxPadding bytes,
// other bytes up to kMaxJunk. The longest frame (MPEG-2.5 Layer II, 160 kbit/s at 8 kHz, padded) is 2881
// bytes.
constexpr std::int64_t kMaxPadding = 1 << 20;
constexpr std::size_t kMaxJunk = 64 * 1024;
constexpr std::size_t kMaxFrameBytes = 2881;

const long kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Stream facts from the first frame header, as the header states them.
MpegStreamInfo headerInfo(std::span<const uint8_t> h) {
    const int versionBits = (h[1] >> 3) & 3;  // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int v = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    MpegStreamInfo info;
    info.encoding = std::string(v == 0   ? "MPEG1"
                                : v == 1 ? "MPEG2"
                                         : "MPEG2DOT5") +
                    "L" + std::to_string(layer);
    info.rate = kRates[v][(h[2] >> 2) & 3];
    info.channels = ((h[3] >> 6) & 3) == 3 ? 1 : 2;
    return info;
}

// Bit rates in kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index]; index 0 is free format.
const int kBitrates[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                  {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                  {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                 {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                  {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                  {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

// Length in bytes of the frame that starts with this header; 0 for free format or a bad bit-rate index,
// whose length the header alone does not give.
std::size_t frameLength(std::span<const uint8_t> h) {
    const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int index = h[2] >> 4;
    if (index == 0 || index == 15) return 0;
    const long bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][index] * 1000L;
    const long rate = headerInfo(h).rate;
    const long padding = (h[2] >> 1) & 1;
    if (layer == 1) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
    const long factor = (layer == 3 && !mpeg1) ? 72 : 144;
    return static_cast<std::size_t>(factor * bitrate / rate + padding);
}

// The resync rule of players: a header found after junk counts only when the frames it starts are followed
// by two more headers of the same stream (version, layer, sample rate), or run exactly to the end of the
// data (before an ID3v1 tag) after two frames.
bool confirmedFrame(std::span<const uint8_t> data, std::size_t at, bool dataEndsTheFile) {
    const auto sameStream = [&](std::size_t p) {
        return p + 4 <= data.size() && isMpegFrameHeader(data.subspan(p)) &&
               (data[p + 1] & 0xFE) == (data[at + 1] & 0xFE) && (data[p + 2] & 0x0C) == (data[at + 2] & 0x0C);
    };
    const auto endOfAudio = [&](std::size_t p) {
        return p == data.size() ||
               (p + 128 == data.size() && data[p] == 'T' && data[p + 1] == 'A' && data[p + 2] == 'G');
    };
    std::size_t p = at;
    for (int frames = 0; frames < 3; ++frames) {
        if (frames >= 2 && dataEndsTheFile && endOfAudio(p)) return true;
        if (!sameStream(p)) return false;
        const std::size_t length = frameLength(data.subspan(p));
        if (length == 0) return false;
        p += length;
    }
    return true;
}

uint32_t bigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The frame count of the Xing/Info tag in the Layer III frame whose header starts `frame`, if it has one.
std::optional<uint32_t> xingFrameCount(std::span<const uint8_t> frame) {
    if (frame.size() < 4 || 4 - ((frame[1] >> 1) & 3) != 3) return std::nullopt;
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    const std::size_t tag = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (frame.size() >= tag + 12 &&
        (std::memcmp(&frame[tag], "Xing", 4) == 0 || std::memcmp(&frame[tag], "Info", 4) == 0) &&
        (bigEndian32(&frame[tag + 4]) & 1))
        return bigEndian32(&frame[tag + 8]);
    return std::nullopt;
}

// PCM bytes a stream should give, worked out from its bytes alone: the frame count of a Xing/Info tag in
// the first frame, else the stream size at the first frame's bit rate; 0 when neither is known. Asking
// libmpg123 instead (mpg123_length, or mpg123_getformat before the first read) lets a forged tag keep it
// busy for many seconds on a file of a few hundred bytes.
double estimatePcmBytes(std::span<const uint8_t> first, std::int64_t streamBytes,
                        const MpegStreamInfo& info) {
    const bool mpeg1 = ((first[1] >> 3) & 3) == 3;
    const int layer = 4 - ((first[1] >> 1) & 3);
    const int samplesPerFrame = layer == 1 ? 384 : (layer == 3 && !mpeg1) ? 576 : 1152;
    const double frameBytes = 2.0 * info.channels;
    if (const auto frames = xingFrameCount(first))
        return static_cast<double>(*frames) * samplesPerFrame * frameBytes;
    const int kbps = kBitrates[mpeg1 ? 0 : 1][layer - 1][std::min(first[2] >> 4, 14)];
    if (kbps == 0) return 0.0;
    return static_cast<double>(streamBytes) * 8.0 / (kbps * 1000.0) * static_cast<double>(info.rate) *
           frameBytes;
}

}  // namespace

bool isMpegFrameHeader(std::span<const uint8_t> b) {
    if (b.size() < 4) return false;
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
           ((b[2] >> 2) & 3) != 3;
}

std::size_t id3v2TagSize(std::span<const uint8_t> h) {
    if (h.size() < 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return 0;
    if (h[3] == 0xFF || h[4] == 0xFF) return 0;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;  // the size is sync-safe: 7 bits per byte
    const std::size_t body = static_cast<std::size_t>(h[6]) << 21 | static_cast<std::size_t>(h[7]) << 14 |
                             static_cast<std::size_t>(h[8]) << 7 | static_cast<std::size_t>(h[9]);
    const bool footer = h[3] >= 4 && (h[5] & 0x10);
    return 10 + body + (footer ? 10 : 0);
}

struct MpegDecoder::Impl {
    std::string name;                 // for messages
    UniqueFd file;                    // either a file ...
    std::span<const uint8_t> memory;  // ... or bytes in memory
    std::int64_t size = 0;
    std::int64_t pos = 0;
    std::int64_t origin = 0;  // where libmpg123's view of the bytes begins: past junk before the first frame
    std::int64_t produced = 0;  // PCM bytes read() has given
    std::int64_t estimate = 0;  // see estimatedBytes()
    MpegStreamInfo info;
    MpegSynthesis synthesis = MpegSynthesis::Portable;
    Mpg123Ptr mh;  // declared last: closed before the file it reads

    // Reads at an absolute offset without disturbing the stream position.
    std::size_t peek(std::int64_t offset, std::span<uint8_t> out) const {
        if (offset < 0 || offset >= size) return 0;
        if (file.get() < 0) {
            const std::size_t n = std::min(out.size(), static_cast<std::size_t>(size - offset));
            std::memcpy(out.data(), memory.data() + offset, n);
            return n;
        }
        return preadAll(file.get(), out.data(), out.size(), static_cast<off_t>(offset));
    }

    static mpg123_ssize_t readCb(void* self, void* buf, size_t count) {
        auto* d = static_cast<Impl*>(self);
        if (d->file.get() >= 0) {
            ssize_t n;
            do n = ::read(d->file.get(), buf, count);
            while (n < 0 && errno == EINTR);
            return n;
        }
        // libmpg123 may seek past the end; reading there gives nothing.
        const std::size_t n =
            std::min(count, static_cast<std::size_t>(std::max<std::int64_t>(0, d->size - d->pos)));
        if (n == 0) return 0;
        std::memcpy(buf, d->memory.data() + d->pos, n);
        d->pos += static_cast<std::int64_t>(n);
        return static_cast<mpg123_ssize_t>(n);
    }

    static off_t seekCb(void* self, off_t offset, int whence) {
        auto* d = static_cast<Impl*>(self);
        if (d->file.get() >= 0) {
            const off_t at = ::lseek(d->file.get(), whence == SEEK_SET ? offset + d->origin : offset, whence);
            if (at < 0 || at >= d->origin) return at < 0 ? at : at - static_cast<off_t>(d->origin);
            ::lseek(d->file.get(), static_cast<off_t>(d->origin), SEEK_SET);
            errno = EINVAL;
            return -1;
        }
        const std::int64_t base = whence == SEEK_SET ? d->origin : whence == SEEK_CUR ? d->pos : d->size;
        const std::int64_t to = base + offset;
        if (to < d->origin) {
            errno = EINVAL;
            return -1;
        }
        d->pos = to;
        return static_cast<off_t>(to - d->origin);
    }

    // The first frame at or after `from` that the frames after it confirm, past zero padding and at most
    // kMaxJunk bytes of anything else; -1 when there is none.
    std::int64_t findConfirmedFrame(std::int64_t from) const;

    // Whether a frame near `from` has a Xing/Info tag claiming more frames than the bytes after it can hold
    // (no frame is shorter than 8 bytes).
    bool claimsImpossibleFrameCount(std::int64_t from) const;

    // Recognises the stream and sets up libmpg123 over it.
    static Result<std::unique_ptr<Impl>> start(std::unique_ptr<Impl> d);
};

std::int64_t MpegDecoder::Impl::findConfirmedFrame(std::int64_t from) const {
    std::int64_t at = from;
    std::vector<uint8_t> bytes(65536);
    while (at < size && at - from < kMaxPadding) {
        const std::size_t n = peek(at, bytes);
        if (n == 0) break;
        const auto nonZero = std::find_if(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                                          [](uint8_t b) { return b != 0; });
        at += nonZero - bytes.begin();
        if (nonZero != bytes.begin() + static_cast<std::ptrdiff_t>(n)) break;
    }
    // Room for the junk and the three frames that confirm a header found at its end.
    bytes.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(size - at, 0), kMaxJunk + 3 * kMaxFrameBytes)));
    bytes.resize(peek(at, bytes));
    const bool endsFile = at + static_cast<std::int64_t>(bytes.size()) == size;
    for (std::size_t i = 0; i + 4 <= bytes.size() && i < kMaxJunk; ++i) {
        if (bytes[i] == 0xFF && isMpegFrameHeader(std::span<const uint8_t>(bytes).subspan(i)) &&
            confirmedFrame(bytes, i, endsFile))
            return at + static_cast<std::int64_t>(i);
    }
    return -1;
}

bool MpegDecoder::Impl::claimsImpossibleFrameCount(std::int64_t from) const {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(size - from, 0), kMaxJunk + 3 * kMaxFrameBytes)));
    bytes.resize(peek(from, bytes));
    const std::int64_t most = (size - from) / 8;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        const auto frame = std::span<const uint8_t>(bytes).subspan(i);
        if (bytes[i] != 0xFF || !isMpegFrameHeader(frame)) continue;
        if (const auto frames = xingFrameCount(frame); frames && *frames > most) return true;
    }
    return false;
}

Result<std::unique_ptr<MpegDecoder::Impl>> MpegDecoder::Impl::start(std::unique_ptr<Impl> d) {
    const std::string refused = d->name + ": not an MPEG audio file";
    uint8_t head[10] = {};
    const std::size_t got = d->peek(0, head);
    std::int64_t headerAt = 0;
    // Tagging tools put an ID3v2 tag in front of the first frame; accept exactly that, never a scan.
    const std::size_t tag = got >= 10 ? id3v2TagSize(head) : 0;
    if (tag > 0) {
        if (static_cast<std::int64_t>(tag) + 4 > d->size)
            return fail(refused + " (its ID3v2 tag runs past the end of the file)");
        headerAt = static_cast<std::int64_t>(tag);
    }
    uint8_t header[4] = {};
    if (d->peek(headerAt, header) < 4 || !isMpegFrameHeader(header)) {
        // Zero padding after the tag, or a little junk before the first frame: accepted where the frames
        // after it confirm the header found, and decoded from there, as if the bytes before were not there.
        // A header right at the start, or right after the tag, is taken as before, unconfirmed, so that no
        // file accepted so far decodes differently.
        const std::int64_t found = d->findConfirmedFrame(headerAt);
        if (found < 0)
            return fail(refused +
                        (tag > 0
                             ? " (no frame header right after its ID3v2 tag, and no run of frames in the " +
                                   std::to_string(kMaxJunk / 1024) + " KiB after it)"
                             : " (no frame header at byte 0, and no run of frames in its first " +
                                   std::to_string(kMaxJunk / 1024) + " KiB)"));
        headerAt = found;
        d->origin = found;
        d->pos = found;
        if (d->file.get() >= 0 && ::lseek(d->file.get(), static_cast<off_t>(found), SEEK_SET) < 0)
            return fail(d->name + ": cannot open (" + std::strerror(errno) + ")");
        d->peek(headerAt, header);
    }
    d->info = headerInfo(header);
    uint8_t first[48] = {};
    const std::size_t firstBytes = d->peek(headerAt, first);
    const double estimate =
        estimatePcmBytes(std::span<const uint8_t>(first, firstBytes), d->size - headerAt, d->info);
    // A damaged tag may claim any length; no real stream expands more than about 50-fold (the lowest bit
    // rate at 48 kHz stereo), so do not trust more than that.
    const std::int64_t limit = d->size * 64 + 65536;
    d->estimate = estimate >= static_cast<double>(limit) ? limit : static_cast<std::int64_t>(estimate);

    if (Status s = initLibrary(); !s) return fail(d->name + ": " + s.error());
    int err = MPG123_OK;
    d->mh.reset(mpg123_new(decoderName(d->synthesis), &err));
    if (!d->mh) return fail(d->name + ": cannot start the MPEG decoder (" + mpg123_plain_strerror(err) + ")");
    mpg123_handle* mh = d->mh.get();
    // Quiet: the console belongs to the program. Tags are skipped unparsed. Gapless trimming stays on, as
    // libmpg123 ships it. After a damaged frame, look for the next one only a short way: a file that
    // stops being MPEG audio ends the stream instead of being searched for chance sync words.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.);
    mpg123_param(mh, MPG123_RESYNC_LIMIT, 1024, 0.);
    // libmpg123 works out the gapless trim frame by frame over every frame a Xing/Info tag claims when it
    // converts the rate: a forged count of 2^31 kept one read busy for 12 s on a 597-byte file. A count no
    // stream of this size can hold is not believed.
    if (d->claimsImpossibleFrameCount(headerAt))
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0.);
    // One fixed output format from the first header: libmpg123 converts any later frame that differs, so
    // the PCM layout never changes mid-stream.
    mpg123_format_none(mh);
    const int channels = d->info.channels == 1 ? MPG123_MONO : MPG123_STEREO;
    if (mpg123_format(mh, d->info.rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK)
        return fail(d->name + ": cannot set the output format (" + mpg123_strerror(mh) + ")");
    if (mpg123_replace_reader_handle(mh, readCb, seekCb, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh, d.get()) != MPG123_OK)
        return fail(d->name + ": cannot open (" + mpg123_strerror(mh) + ")");
    return d;
}

Result<std::unique_ptr<MpegDecoder>> MpegDecoder::open(const std::filesystem::path& file,
                                                       MpegSynthesis synthesis) {
    auto d = std::make_unique<Impl>();
    d->synthesis = synthesis;
    d->name = file.string();
    auto opened = openForReading(file);
    if (!opened) return opened.failure();
    if (!opened->isRegular()) return fail(d->name + ": not a regular file");
    d->size = opened->info.st_size;
    d->file = std::move(opened->fd);
    auto started = Impl::start(std::move(d));
    if (!started) return started.failure();
    return std::unique_ptr<MpegDecoder>(new MpegDecoder(std::move(*started)));
}

Result<std::unique_ptr<MpegDecoder>> MpegDecoder::openBytes(std::span<const uint8_t> bytes) {
    auto d = std::make_unique<Impl>();
    d->name = "(memory)";
    d->memory = bytes;
    d->size = static_cast<std::int64_t>(bytes.size());
    auto started = Impl::start(std::move(d));
    if (!started) return started.failure();
    return std::unique_ptr<MpegDecoder>(new MpegDecoder(std::move(*started)));
}

MpegDecoder::MpegDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MpegDecoder::~MpegDecoder() = default;

const MpegStreamInfo& MpegDecoder::info() const { return impl_->info; }

std::int64_t MpegDecoder::estimatedBytes() const { return impl_->estimate; }

Result<std::size_t> MpegDecoder::read(std::span<uint8_t> out) {
    mpg123_handle* mh = impl_->mh.get();
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(mh, out.data(), out.size(), &done);
        if (done > 0) {
            impl_->produced += static_cast<std::int64_t>(done);
            return static_cast<std::size_t>(done);
        }
        // A stream that ends before its first whole audio frame (cut inside the first frames, or a header
        // followed by nothing usable) has no audio to give; an empty result would pass for silence. A stream
        // whose frames all went to gapless trimming (LAME's output for no samples) is empty, not damaged.
        const auto ended = [&]() -> Result<std::size_t> {
            if (impl_->produced == 0 && mpg123_tellframe(mh) <= 0)
                return fail(impl_->name + ": no complete audio frame (the file is cut short or damaged)");
            return std::size_t{0};
        };
        switch (rc) {
            case MPG123_OK:
            case MPG123_NEW_FORMAT:
                if (out.empty()) return std::size_t{0};
                continue;
            case MPG123_DONE:
                return ended();
            case MPG123_ERR:
                // No frame within the resync limit: what follows is not MPEG audio (a trailing tag of a
                // kind libmpg123 does not know, junk). The stream ends there, as in mpg123's own player.
                if (mpg123_errcode(mh) == MPG123_RESYNC_FAIL) return ended();
                [[fallthrough]];
            default:
                return fail(impl_->name + ": decoding failed (" + mpg123_strerror(mh) + ")");
        }
    }
}

std::optional<MpegBitrateClass> mpegBitrateClass(std::span<const uint8_t> head) {
    std::size_t at = head.size() >= 10 ? id3v2TagSize(head) : 0;
    while (at + 4 <= head.size() && head[at] == 0) ++at;  // padding after the tag
    if (at + 4 > head.size() || !isMpegFrameHeader(head.subspan(at))) return std::nullopt;
    const auto h = head.subspan(at);
    const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int index = h[2] >> 4;
    MpegBitrateClass c;
    c.kbps = index == 0 || index == 15 ? 0 : kBitrates[mpeg1 ? 0 : 1][layer - 1][index];
    if (layer != 3) return c;
    // A Xing tag after the side information marks a variable stream ("Info" is LAME's for a constant one).
    const bool mono = ((h[3] >> 6) & 3) == 3;
    const std::size_t tag = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (tag + 16 > h.size() || std::memcmp(h.data() + tag, "Xing", 4) != 0) return c;
    c.variable = true;
    const auto be32 = [&](std::size_t p) {
        return (std::uint32_t{h[p]} << 24) | (std::uint32_t{h[p + 1]} << 16) |
               (std::uint32_t{h[p + 2]} << 8) | std::uint32_t{h[p + 3]};
    };
    const std::uint32_t flags = be32(tag + 4);
    if ((flags & 3) != 3) {
        c.kbps = 0;
        return c;
    }
    const double frames = be32(tag + 8);
    const double bytes = be32(tag + 12);
    const double seconds = frames * (mpeg1 ? 1152 : 576) / static_cast<double>(headerInfo(h).rate);
    c.kbps = seconds > 0 ? static_cast<int>(bytes * 8 / seconds / 1000 + 0.5) : 0;
    return c;
}

std::optional<MpegBitrateClass> mpegBitrateClassOf(const std::filesystem::path& file) {
    auto f = openForReading(file);
    if (!f) return std::nullopt;
    std::vector<uint8_t> head(std::size_t{1} << 17);
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(f->fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    // A tag larger than what was read: read again from the end of the tag.
    if (got >= 10) {
        const std::size_t tag = id3v2TagSize(head);
        if (tag + 4096 > got && tag < (std::size_t{64} << 20)) {
            std::vector<uint8_t> after(tag + 4096);
            const ssize_t n = ::pread(f->fd.get(), after.data() + tag, 4096, static_cast<off_t>(tag));
            if (n <= 0) return std::nullopt;
            std::copy(head.begin(), head.begin() + 10, after.begin());
            after.resize(tag + static_cast<std::size_t>(n));
            return mpegBitrateClass(after);
        }
    }
    return mpegBitrateClass(head);
}

}  // namespace sonavell
