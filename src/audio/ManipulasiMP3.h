#pragma once
// The one gateway between audio files and PCM: decodes MP3 files, reads and writes the companion WAVE file,
// reads any other audio through FFmpeg for the modes that measure a signal, and writes the watermarked MP3
// through LAME (or a WAVE or FLAC file through libsndfile).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/Converter.h"
#include "base/ConsoleSink.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "codec/LameEncoder.h"
#include "codec/Mp3Tags.h"
#include "codec/MpegDecoder.h"

namespace sonavell {

// An opened audio file read piece by piece: the streaming form of BacaMP32 and BacaMP3.
class PcmStream {
public:
    virtual ~PcmStream() = default;
    virtual PcmFormat format() const = 0;
    // PCM bytes the file should give, from its header or an estimate; 0 when unknown.
    virtual std::int64_t expectedBytes() const = 0;
    // Up to out.size() bytes of PCM in file order; 0 at the end.
    virtual Result<std::size_t> read(std::span<uint8_t> out) = 0;
    // True for a stream being decoded (MPEG, or anything FFmpeg reads), false for a WAVE file read as it is.
    virtual bool decodes() const = 0;
    // What is read: "MPEG audio", "WAVE", or FFmpeg's codec and container ("aac in mov,mp4,...").
    virtual std::string describe() const { return decodes() ? "MPEG audio" : "WAVE"; }
};

// For tests: a fault put into the encoder stage of a save, asked before each slice is encoded.
struct SaveHooks {
    std::function<Status(std::size_t slice)> beforeEncode;
};

// What a save writes: the byte-echo mode's MP3 and companion WAVE file, or the marked file alone (robust and
// blind mode, whose mark lives in the audio itself): an MP3, or a WAVE or FLAC file when its name ends so
// (see saveFormatOf).
enum class SaveFiles { Mp3AndCompanion, Mp3Only };

// The format a marked file alone is written in, from its name: ".wav" or ".flac" (any case) a lossless
// file through libsndfile, anything else MP3.
enum class SaveFormat { Mp3, Wave, Flac };
SaveFormat saveFormatOf(const std::filesystem::path& file);

// Where LAME runs during a save: on a thread of its own beside the caller's decoding and marking, or on the
// caller's thread, for a batch that already keeps every core busy with one file each.
enum class EncoderThread { Own, Caller };

// A save in progress: the companion WAVE file is written on the caller's thread as the PCM arrives, the
// MP3 file is encoded by LAME on a thread of its own, fed through a short queue (or on the caller's). Both
// files stay under temporary names until commit(); destroying the object before that stops the encoder and
// removes them.
class SaveStream {
public:
    ~SaveStream();
    SaveStream(const SaveStream&) = delete;
    SaveStream& operator=(const SaveStream&) = delete;

    // The next PCM bytes, any number; a frame split between two calls is joined. Waits while the encoder's
    // queue is full. Fails (kind Output) when either file cannot be written.
    Status write(std::span<const int8_t> pcm);
    // Ends both files (a trailing partial frame is dropped) and renames them into place, the companion
    // first. Returns the number of MP3 bytes written.
    Result<std::int64_t> commit();
    // The bit rate LAME encodes this MP3 at.
    LameBitrate bitrate() const;

    struct Impl;

private:
    friend class ManipulasiMP3;
    explicit SaveStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class ManipulasiMP3 {
public:
    static constexpr std::size_t kChunk = 4096;

    // The console lines (the decoded path, "Input format: ", "Writing ...") go to `console`, given by the
    // outermost layer; none without one. Failures are only returned: printFailure gives their lines.
    explicit ManipulasiMP3(ConsoleSink* console = nullptr);

    // Decodes an MPEG audio file (Layer I/II/III, MPEG-1/2/2.5) to PcmBytes, and keeps its ID3 tags for
    // getTags(). Puts the canonical path on the console on success; a failure is returned (kind ReadAudio).
    // `control`: the share decoded, and a cancel between chunks (kind Cancelled, nothing printed).
    Result<PcmBytes> BacaMP32(const std::filesystem::path& file, const TaskControl& control = {});

    // Opens `file` as BacaMP32 does and decodes its first chunk, printing nothing: the error BacaMP32 would
    // give for a file that is missing, not audio or cut before its first frame, without decoding it all.
    static Status probe(const std::filesystem::path& file);

    // Reads the PCM of the companion WAVE file of `file` (stripExtension(canonical path) + ".wav").
    // `file` itself is never opened.
    Result<PcmBytes> BacaMP3(const std::filesystem::path& file);

    // BacaMP32 and BacaMP3 without the reading: the opened file, its format stored as they store it.
    // openMP3 puts the canonical path on the console as BacaMP32 does, unless `announce` is false (a second
    // pass over the same file), and keeps the file's tags for getTags(). Failures are of kind ReadAudio.
    Result<std::unique_ptr<PcmStream>> openMP3(const std::filesystem::path& file, bool announce = true);
    Result<std::unique_ptr<PcmStream>> openCompanion(const std::filesystem::path& file);
    // One audio file by the path given, an MPEG stream decoded with `synthesis` (Portable where bytes are
    // compared, Fastest where a signal is measured) or a WAVE file: the readers' own errors, nothing printed,
    // nothing stored.
    static Result<std::unique_ptr<PcmStream>> openFile(const std::filesystem::path& file,
                                                       MpegSynthesis synthesis = MpegSynthesis::Portable);
    // Any audio file, for the modes that measure a signal: WAVE of 16-bit PCM through libsndfile, anything
    // else FFmpeg reads (MP3, AAC, Opus, Vorbis, FLAC, the audio of a video, ...) through FFmpeg; MPEG
    // frames FFmpeg refuses through libmpg123 (the fastest synthesis), whose reason a refusal then gives.
    // `audioStream` picks one of a file's audio streams, counted from 0; the first when negative. `forMp3`:
    // a rate LAME cannot encode is resampled to one it can (FfmpegDecoder::open), for a master marked to
    // MP3. Regular files only; the readers' own errors, nothing printed or stored. The one entry every
    // reader of found copies, covers and originals goes through.
    static Result<std::unique_ptr<PcmStream>> openAnyAudio(const std::filesystem::path& file,
                                                           int audioStream = -1, bool forMp3 = false);
    // probe for openAnyAudio: the error it would give, after decoding a first chunk only.
    static Status probeAnyAudio(const std::filesystem::path& file, int audioStream = -1);
    // True when the file's first bytes are audio openAnyAudio may read (FFmpeg's probe, no decoding): for
    // a folder scan that takes files by content, not by name.
    static bool looksLikeAudio(const std::filesystem::path& file);
    // The file name endings a chooser offers for what openAnyAudio reads (it reads by content, whatever the
    // name): MP3, WAVE, FLAC, AAC/M4A, Ogg, Opus and the common video containers.
    static const std::vector<std::string>& anyAudioExtensions();
    // openAnyAudio read whole, its canonical path on the console as BacaMP32 puts it, the format stored.
    Result<PcmBytes> readAnyAudio(const std::filesystem::path& file, int audioStream = -1,
                                  const TaskControl& control = {});
    // readAnyAudio's PCM bytes counted as they stream by, none kept: `info` on an hour of audio in flat
    // memory.
    Result<std::int64_t> countAnyAudio(const std::filesystem::path& file, int audioStream = -1);

    // The rest of `source` in one array, reserved once from its estimate.
    // `control` as for BacaMP32.
    static Result<PcmBytes> readAll(PcmStream& source, const TaskControl& control = {});

    // The line openMP3 prints, for a caller that opened with `announce` false and prints it later.
    void announce(const std::filesystem::path& file);

    // Format of the latest read that got as far as opening its source; empty before that.
    const std::optional<PcmFormat>& getAudioFormat() const { return decodedFormat_; }
    // Precondition: a read has set the format. Returns 0 otherwise.
    float getSampleRate() const { return decodedFormat_ ? decodedFormat_->sampleRate : 0.0f; }
    // What the latest readAnyAudio read (PcmStream::describe); empty before that.
    const std::string& getSourceKind() const { return sourceKind_; }
    // ID3 tags of the file of the latest successful BacaMP32 or openMP3; empty for an untagged file.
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
    // `bitrate` is LAME's default unless a caller (robust mode, keeping its cover's class) asks otherwise.
    // Returns the size of the MP3 file, or the error (kind Output). `control` gets the share of the PCM
    // handed to the encoder; a cancel (kind Cancelled) leaves neither file nor temporary file.
    Result<std::int64_t> Save(std::span<const int8_t> data, const PcmFormat& format,
                              const std::string& fileName, const Mp3Tags& tags = {},
                              SaveFiles files = SaveFiles::Mp3AndCompanion, LameBitrate bitrate = {},
                              const TaskControl& control = {});

    // Save in pieces: gives the console lines Save gives and checks what Save checks before any file exists,
    // then takes the PCM through SaveStream::write. `queueSeconds`: how much audio may wait for the encoder
    // thread, for a caller that writes in bursts (a few slices when 0).
    Result<std::unique_ptr<SaveStream>> beginSave(const PcmFormat& format, const std::string& fileName,
                                                  const Mp3Tags& tags = {}, SaveHooks hooks = {},
                                                  SaveFiles files = SaveFiles::Mp3AndCompanion,
                                                  LameBitrate bitrate = {},
                                                  EncoderThread encoderThread = EncoderThread::Own,
                                                  double queueSeconds = 0.0);

private:
    // openAnyAudio of the file's canonical path (set), announced and its format stored.
    Result<std::unique_ptr<PcmStream>> openAnnounced(const std::filesystem::path& file, int audioStream,
                                                     std::filesystem::path& canonical);
    void say(const std::string& line) {
        if (console_) console_->line(line);
    }

    ConsoleSink* console_;
    std::optional<PcmFormat> decodedFormat_;
    std::string sourceKind_;
    Mp3Tags decodedTags_;
    Converter converter_;
};

// The console lines of a failure returned by ManipulasiMP3 or a task over it, as the edge prints them: a
// failed save "Error: " + message on the console, a failed read its message on the error console; other
// failures have no console line.
void printFailure(ConsoleSink& console, const Error& error);

}  // namespace sonavell
