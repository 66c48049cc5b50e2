#include "codec/FfmpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/FileHandle.h"
#include "codec/LameEncoder.h"

namespace sonavell {

namespace {

// FFmpeg reports what it works around on stderr; the console belongs to the program.
void quietFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// What FFmpeg reads: our descriptor (positioned reads, so nothing else moves it) or bytes in memory.
struct ByteSource {
    int fd = -1;
    std::span<const uint8_t> bytes;
    std::int64_t size = 0;
    std::int64_t pos = 0;
    int readErrno = 0;  // a failed read of the file, reported instead of a short stream

    static int read(void* opaque, uint8_t* buf, int size) {
        auto& s = *static_cast<ByteSource*>(opaque);
        if (size <= 0) return 0;
        std::size_t got = 0;
        if (s.fd >= 0) {
            errno = 0;
            got = preadAll(s.fd, buf, static_cast<std::size_t>(size), static_cast<off_t>(s.pos));
            if (got == 0 && errno != 0) {
                s.readErrno = errno;
                return AVERROR(EIO);
            }
        } else if (s.pos < static_cast<std::int64_t>(s.bytes.size())) {
            got = std::min(static_cast<std::size_t>(size), s.bytes.size() - static_cast<std::size_t>(s.pos));
            std::memcpy(buf, s.bytes.data() + s.pos, got);
        }
        if (got == 0) return AVERROR_EOF;
        s.pos += static_cast<std::int64_t>(got);
        return static_cast<int>(got);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto& s = *static_cast<ByteSource*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return s.size;
            case SEEK_SET:
                break;
            case SEEK_CUR:
                offset += s.pos;
                break;
            case SEEK_END:
                offset += s.size;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        s.pos = offset;
        return offset;
    }
};

struct FreeIo {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CloseInput {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct FreeCodec {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreeSwr {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct LayoutOwner {
    AVChannelLayout layout{};
    ~LayoutOwner() { av_channel_layout_uninit(&layout); }
};

using IoPtr = std::unique_ptr<AVIOContext, FreeIo>;
using FormatPtr = std::unique_ptr<AVFormatContext, CloseInput>;

constexpr int kIoBuffer = 1 << 16;

// The demuxer over `source`, headers read. Declared in this order, the format context closes before the
// I/O context it reads through is freed.
struct Demuxer {
    IoPtr io;
    FormatPtr format;
};

// The demuxer FFmpeg's probe picks for an ISO media file (MP4, M4A, MOV, 3GP), which names itself in its
// first box; none for anything else. The probe runs every demuxer FFmpeg has over the file's head, which
// maps in all of libavformat's code and libopenmpt's: 2 MB more of the process's memory while it runs.
const AVInputFormat* isoMediaDemuxer(const ByteSource& source) {
    uint8_t head[12] = {};
    if (source.fd >= 0) {
        if (preadAll(source.fd, head, sizeof head, 0) != sizeof head) return nullptr;
    } else {
        if (source.bytes.size() < sizeof head) return nullptr;
        std::memcpy(head, source.bytes.data(), sizeof head);
    }
    if (std::memcmp(head + 4, "ftyp", 4) != 0) return nullptr;
    // JPEG 2000 and JPEG XL images use the same box; the probe gives them to their own demuxers.
    for (const char* image : {"jp2 ", "jpx ", "jxl "})
        if (std::memcmp(head + 8, image, 4) == 0) return nullptr;
    return av_find_input_format("mov");
}

Result<Demuxer> openDemuxer(ByteSource& source, const std::string& name) {
    quietFfmpeg();
    Demuxer d;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return fail(name + ": out of memory");
    AVIOContext* io =
        avio_alloc_context(buffer, kIoBuffer, 0, &source, &ByteSource::read, nullptr, &ByteSource::seek);
    if (!io) {
        av_free(buffer);
        return fail(name + ": out of memory");
    }
    d.io.reset(io);
    AVFormatContext* format = avformat_alloc_context();
    if (!format) return fail(name + ": out of memory");
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // One file is read, never another it names (a playlist's segments, a reference to a URL).
    format->io_open = [](AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
        return AVERROR(EPERM);
    };
    // On failure avformat_open_input frees the context itself.
    if (int r = avformat_open_input(&format, nullptr, isoMediaDemuxer(source), nullptr); r < 0) {
        if (source.readErrno != 0)
            return Error(ErrorKind::Failed, name + ": read failed (" + std::strerror(source.readErrno) + ")",
                         source.readErrno);
        return fail(name + ": not an audio or video file FFmpeg reads (" + avError(r) + ")");
    }
    d.format.reset(format);
    return d;
}

int mp3RateFor(int rate) {
    if (LameEncoder::supportsRate(rate)) return rate;
    if (rate > 48000) return rate % 44100 == 0 ? 44100 : 48000;
    for (int r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        if (r >= rate) return r;
    return 48000;
}

bool isEncrypted(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    return av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr ||
           par->codec_tag == MKTAG('e', 'n', 'c', 'a') || par->codec_tag == MKTAG('d', 'r', 'm', 's');
}

}  // namespace

struct FfmpegDecoder::Impl {
    std::string name;
    UniqueFd fd;
    ByteSource source;
    Demuxer demuxer;
    std::unique_ptr<AVCodecContext, FreeCodec> codec;
    std::unique_ptr<AVPacket, FreePacket> packet;
    std::unique_ptr<AVFrame, FreeFrame> frame;
    std::unique_ptr<SwrContext, FreeSwr> swr;
    LayoutOwner outLayout;
    LayoutOwner swrInLayout;  // the input the converter was set up for
    int swrInRate = 0;
    int swrInFormat = -1;
    AVStream* stream = nullptr;
    int rate = 0;
    int channels = 0;
    std::vector<uint8_t> pending;  // converted PCM not yet handed out
    std::size_t pendingAt = 0;
    bool demuxEnded = false;
    bool finished = false;

    // A refusal of a file FFmpeg has recognised: kind Input, so the caller gives it rather than another
    // reader's.
    Error failure(const std::string& what) const { return fail(ErrorKind::Input, name + ": " + what); }

    Status readError() const {
        return Error(ErrorKind::Failed, "read failed (" + std::string(std::strerror(source.readErrno)) + ")",
                     source.readErrno);
    }

    // The converter for this frame's input, kept while the input stays alike (a chained stream may change).
    Status converterFor(const AVFrame& f) {
        LayoutOwner in;
        if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f.ch_layout.nb_channels <= 0) {
            av_channel_layout_default(&in.layout, std::max(f.ch_layout.nb_channels, 1));
        } else if (av_channel_layout_copy(&in.layout, &f.ch_layout) < 0) {
            return fail("out of memory");
        }
        if (swr && f.sample_rate == swrInRate && f.format == swrInFormat &&
            av_channel_layout_compare(&in.layout, &swrInLayout.layout) == 0)
            return {};
        SwrContext* s = nullptr;
        int r = swr_alloc_set_opts2(&s, &outLayout.layout, AV_SAMPLE_FMT_S16, rate, &in.layout,
                                    static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
        std::unique_ptr<SwrContext, FreeSwr> owned(s);
        if (r < 0 || (r = swr_init(s)) < 0) return fail("cannot convert its samples (" + avError(r) + ")");
        // A converter replaced mid-stream drops the few samples it still held: only at a change of format.
        swr = std::move(owned);
        av_channel_layout_uninit(&swrInLayout.layout);
        std::swap(swrInLayout.layout, in.layout);
        swrInRate = f.sample_rate;
        swrInFormat = f.format;
        return {};
    }

    Status convert(const AVFrame* f) {
        pending.clear();
        pendingAt = 0;
        const int inSamples = f ? f->nb_samples : 0;
        const int room = swr_get_out_samples(swr.get(), inSamples);
        if (room <= 0) return {};
        const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
        pending.resize(static_cast<std::size_t>(room) * frameBytes);
        uint8_t* out = pending.data();
        const int got = swr_convert(swr.get(), &out, room,
                                    f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, inSamples);
        if (got < 0) return fail("cannot convert its samples (" + avError(got) + ")");
        pending.resize(static_cast<std::size_t>(got) * frameBytes);
        pendingAt = 0;
        return {};
    }

    // Fills `pending` with the next decoded PCM; sets `finished` at the end.
    Status next() {
        for (;;) {
            int r = avcodec_receive_frame(codec.get(), frame.get());
            if (r == 0) {
                Status s = converterFor(*frame);
                if (s) s = convert(frame.get());
                av_frame_unref(frame.get());
                if (!s) return s;
                if (!pending.empty()) return {};
                continue;
            }
            if (r == AVERROR_EOF) {
                finished = true;
                if (swr) return convert(nullptr);
                return {};
            }
            // Anything else is a frame the decoder could not finish: skipped, and the next packet read, so
            // every turn moves on through the file.
            if (demuxEnded) {
                finished = true;
                if (swr) return convert(nullptr);
                return {};
            }
            r = av_read_frame(demuxer.format.get(), packet.get());
            if (r < 0) {
                if (source.readErrno != 0) return readError();
                // The end, or a cut or damaged tail: what was decoded stands, as with FFmpeg's own tools.
                demuxEnded = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet.get());
                continue;
            }
            if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
                av_packet_unref(packet.get());
                return fail("the audio stream is encrypted; it cannot be read");
            }
            // A packet the decoder refuses is skipped.
            avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }
};

namespace {

Result<std::unique_ptr<FfmpegDecoder::Impl>> openImpl(std::unique_ptr<FfmpegDecoder::Impl> d, int audioStream,
                                                      bool forMp3) {
    auto demuxer = openDemuxer(d->source, d->name);
    if (!demuxer) return demuxer.failure();
    d->demuxer = std::move(*demuxer);
    AVFormatContext* format = d->demuxer.format.get();
    if (int r = avformat_find_stream_info(format, nullptr); r < 0) {
        if (d->source.readErrno != 0) return d->failure(d->readError().error());
        return d->failure("cannot read its streams (" + avError(r) + ")");
    }
    int seen = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* st = format->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (audioStream < 0 || seen == audioStream) {
            if (!d->stream) d->stream = st;
        }
        ++seen;
    }
    if (seen == 0) return d->failure("holds no audio stream");
    if (!d->stream)
        return d->failure("has " + std::to_string(seen) + " audio stream" + (seen == 1 ? "" : "s") +
                          " (numbered from 0); there is no audio stream " + std::to_string(audioStream));
    // The other streams (a video's pictures) are skipped by the demuxer, not read and dropped here.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != d->stream) format->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = d->stream->codecpar;
    if (isEncrypted(d->stream)) return d->failure("the audio stream is encrypted; it cannot be read");
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder)
        return d->failure(par->codec_id == AV_CODEC_ID_NONE
                              ? std::string("its audio codec is unknown to FFmpeg")
                              : std::string("no decoder for its audio codec ") +
                                    avcodec_get_name(par->codec_id));
    d->codec.reset(avcodec_alloc_context3(decoder));
    d->packet.reset(av_packet_alloc());
    d->frame.reset(av_frame_alloc());
    if (!d->codec || !d->packet || !d->frame) return d->failure("out of memory");
    if (int r = avcodec_parameters_to_context(d->codec.get(), par); r < 0)
        return d->failure("cannot set up its decoder (" + avError(r) + ")");
    d->codec->pkt_timebase = d->stream->time_base;
    if (int r = avcodec_open2(d->codec.get(), decoder, nullptr); r < 0)
        return d->failure("cannot open the " + std::string(decoder->name) + " decoder (" + avError(r) + ")");

    // The first frame fixes the output: its rate, and mono or stereo. Decoding it here also refuses a
    // stream that gives nothing before anything is written.
    LayoutOwner first;
    for (;;) {
        const int r = avcodec_receive_frame(d->codec.get(), d->frame.get());
        if (r == 0) break;
        if (r == AVERROR_EOF || d->demuxEnded)
            return d->failure("its audio stream holds no audio FFmpeg can decode");
        if (int g = av_read_frame(format, d->packet.get()); g < 0) {
            if (d->source.readErrno != 0) return d->failure(d->readError().error());
            d->demuxEnded = true;
            avcodec_send_packet(d->codec.get(), nullptr);
            continue;
        }
        if (d->packet->stream_index != d->stream->index) {
            av_packet_unref(d->packet.get());
            continue;
        }
        if (av_packet_get_side_data(d->packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
            av_packet_unref(d->packet.get());
            return d->failure("the audio stream is encrypted; it cannot be read");
        }
        avcodec_send_packet(d->codec.get(), d->packet.get());
        av_packet_unref(d->packet.get());
    }
    AVFrame& f = *d->frame;
    if (f.sample_rate <= 0 || f.ch_layout.nb_channels <= 0)
        return d->failure("its audio stream has no valid format");
    d->rate = forMp3 ? mp3RateFor(f.sample_rate) : f.sample_rate;
    d->channels = f.ch_layout.nb_channels == 1 ? 1 : 2;
    av_channel_layout_default(&d->outLayout.layout, d->channels);
    Status s = d->converterFor(f);
    if (s) s = d->convert(&f);
    av_frame_unref(&f);
    if (!s) return d->failure(s.error());
    return d;
}

}  // namespace

Result<std::unique_ptr<FfmpegDecoder>> FfmpegDecoder::open(const std::filesystem::path& file, int audioStream,
                                                           bool forMp3) {
    auto opened = openForReading(file);
    if (!opened) return opened.failure();
    auto d = std::make_unique<Impl>();
    d->name = file.string();
    d->fd = std::move(opened->fd);
    d->source.fd = d->fd.get();
    d->source.size = static_cast<std::int64_t>(opened->info.st_size);
    auto impl = openImpl(std::move(d), audioStream, forMp3);
    if (!impl) return impl.failure();
    return std::unique_ptr<FfmpegDecoder>(new FfmpegDecoder(std::move(*impl)));
}

Result<std::unique_ptr<FfmpegDecoder>> FfmpegDecoder::openBytes(std::span<const uint8_t> bytes,
                                                                int audioStream) {
    auto d = std::make_unique<Impl>();
    d->name = "the audio bytes";
    d->source.bytes = bytes;
    d->source.size = static_cast<std::int64_t>(bytes.size());
    auto impl = openImpl(std::move(d), audioStream, false);
    if (!impl) return impl.failure();
    return std::unique_ptr<FfmpegDecoder>(new FfmpegDecoder(std::move(*impl)));
}

bool FfmpegDecoder::looksLikeAudio(const std::filesystem::path& file) {
    auto opened = openForReading(file);
    if (!opened) return false;
    ByteSource source;
    source.fd = opened->fd.get();
    source.size = static_cast<std::int64_t>(opened->info.st_size);
    auto demuxer = openDemuxer(source, file.string());
    if (!demuxer) return false;
    AVFormatContext* format = demuxer->format.get();
    // A container that names its streams only as it reads them (an MPEG transport stream) is read a little.
    if (format->nb_streams == 0 && avformat_find_stream_info(format, nullptr) < 0) return false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) return true;
    }
    return false;
}

FfmpegDecoder::FfmpegDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FfmpegDecoder::~FfmpegDecoder() = default;

PcmFormat FfmpegDecoder::pcmFormat() const {
    return PcmFormat::pcm16(static_cast<float>(impl_->rate), impl_->channels);
}

std::string FfmpegDecoder::containerName() const { return impl_->demuxer.format->iformat->name; }

std::string FfmpegDecoder::describe() const {
    return std::string(avcodec_get_name(impl_->stream->codecpar->codec_id)) + " in " + containerName();
}

std::int64_t FfmpegDecoder::estimatedBytes() const {
    const AVStream* st = impl_->stream;
    double seconds = 0.0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (impl_->demuxer.format->duration != AV_NOPTS_VALUE && impl_->demuxer.format->duration > 0)
        seconds = static_cast<double>(impl_->demuxer.format->duration) / AV_TIME_BASE;
    if (seconds <= 0.0) return 0;
    // A second more than the container says: a codec's priming and padding, or a duration rounded down,
    // would otherwise make a reader that reserves the estimate grow its array once more at the very end.
    return static_cast<std::int64_t>((seconds + 1.0) * impl_->rate) * 2 * impl_->channels;
}

Result<std::size_t> FfmpegDecoder::read(std::span<uint8_t> out) {
    Impl& d = *impl_;
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(d.channels);
    const std::size_t want = out.size() - out.size() % frameBytes;
    std::size_t filled = 0;
    while (filled < want) {
        if (d.pendingAt < d.pending.size()) {
            const std::size_t n = std::min(want - filled, d.pending.size() - d.pendingAt);
            std::memcpy(out.data() + filled, d.pending.data() + d.pendingAt, n);
            d.pendingAt += n;
            filled += n;
            continue;
        }
        if (d.finished) break;
        if (Status s = d.next(); !s) return s.failure();
    }
    return filled;
}

}  // namespace sonavell
