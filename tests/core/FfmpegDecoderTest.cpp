// Found copies in any format FFmpeg reads, and masters in WAVE and FLAC: a marked clip put into each
// container by the ffmpeg tool and read back in robust and blind mode; several audio streams; refusals; a
// FLAC master marked to each output format; the catalogue by content.
#include <fileref.h>
#include <gtest/gtest.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <sys/stat.h>
#include <tag.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "codec/FfmpegDecoder.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::runProcess;

// The shell's answer is thrown away and its exit status kept, which is not 0 when the tool is
// missing. The tests then skip instead of failing.
bool haveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// ffmpeg with `args` between its quiet prefix and the output; the test fails when it does.
void ffmpeg(const std::vector<std::string>& args, const fs::path& out) {
    // -y overwrites without asking and -nostdin keeps the tool from waiting for the terminal;
    // either question would hang the run. The output goes last because ffmpeg applies options to
    // the file that follows them. The assertion leaves just this helper, so a test goes on after a
    // failed conversion and fails again where it needs the file.
    std::vector<std::string> line{"/usr/bin/ffmpeg", "-v", "error", "-y", "-nostdin"};
    line.insert(line.end(), args.begin(), args.end());
    line.push_back(out.string());
    const auto r = runProcess(line);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Takes `a` by value and returns the extended copy, so shared lists such as kPicture stay as they
// are and calls can be nested.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts line ends, not lines: a message without a final newline would count as 0.
int lineCount(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// A 14 s music-like cover (one blind block and room for a robust ID), marked in robust and blind mode.
struct Marked {
    test::TempDir dir;
    fs::path cover, robust, blind;
    // Embeds through the command line tool, the same way in both modes. The checks are non-fatal
    // ones because a fatal assertion cannot be used in a constructor; after a failed embedding the
    // test runs on and the missing file shows up later.
    Marked() {
        cover = dir / "cover.wav";
        test::writeWav(cover, test::musicPcm(44100, 2, 14.0, 35), 44100, 2);
        // Seven bytes without a line end. The extractions are compared with exactly this text, so
        // an added newline or padding in the output would fail.
        test::writeBytes(dir / "id.txt", {'P', 'r', 'o', 'm', 'o', '-', '7'});
        robust = dir / "robust.mp3";
        blind = dir / "blind.mp3";
        for (const auto& [mode, out] : {std::pair{"--robust", robust}, std::pair{"--blind", blind}}) {
            const auto e = runProcess({SONAVELL_CLI, "embed", mode, "--cover", cover.string(), "--watermark",
                                       (dir / "id.txt").string(), "--output", out.string()});
            EXPECT_EQ(e.status, 0) << e.err;
        }
    }
};

// A small picture track for the video containers.
const std::vector<std::string> kPicture{"-f", "lavfi", "-i", "color=c=black:s=32x32:r=5:d=14"};

// Converts both marked files into each container and reads them back through the command line.
// Each copy is thus encoded twice, first as MP3 by the embedding and then by ffmpeg, and the ID
// must still come out whole.
TEST(FoundCopies, EveryContainerReadsBackInRobustAndBlindMode) {
    if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    Marked m;
    struct Case {
        const char* name;
        std::vector<std::string> before;  // inputs ahead of the marked audio (a picture track)
        std::vector<std::string> codec;
        const char* source;  // what info says it read
    };
    // `source` is compared as a prefix, since FFmpeg names some containers by a comma-separated
    // list of which the cases give the start. In the video cases -shortest ends the file with the
    // shorter of picture and sound.
    const std::vector<Case> cases = {
        {"aac.m4a", {}, {"-c:a", "aac", "-b:a", "96k"}, "aac in mov,mp4"},
        {"opus.ogg", {}, {"-c:a", "libopus", "-b:a", "96k"}, "opus in ogg"},
        {"opus.opus", {}, {"-c:a", "libopus", "-b:a", "64k"}, "opus in ogg"},
        {"vorbis.ogg", {}, {"-c:a", "libvorbis", "-q:a", "2"}, "vorbis in ogg"},
        {"copy.flac", {}, {"-c:a", "flac"}, "flac in flac"},
        {"video.mp4",
         kPicture,
         {"-c:v", "mpeg4", "-c:a", "aac", "-b:a", "96k", "-shortest"},
         "aac in mov,mp4"},
        {"video.mkv",
         kPicture,
         {"-c:v", "mpeg4", "-c:a", "libopus", "-b:a", "96k", "-shortest"},
         "opus in matroska"},
        {"video.webm",
         kPicture,
         {"-c:v", "libvpx", "-c:a", "libvorbis", "-q:a", "2", "-shortest"},
         "vorbis in matroska,webm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [mode, marked] : {std::pair{"--robust", m.robust}, std::pair{"--blind", m.blind}}) {
            SCOPED_TRACE(mode);
            // mode + 2 steps over the two dashes, giving names such as robust-aac.m4a. The info
            // call after the loop builds the same name, so the two must change together.
            const fs::path copy = m.dir / (std::string(mode + 2) + "-" + c.name);
            ffmpeg(concat(concat(c.before, {"-i", marked.string()}), c.codec), copy);
            std::vector<std::string> args{SONAVELL_CLI, "extract", mode, "--marked", copy.string()};
            // Robust mode compares with the cover and needs it; blind mode gets nothing but the
            // copy.
            if (std::string(mode) == "--robust") args = concat(args, {"--original", m.cover.string()});
            const auto x = runProcess(args);
            EXPECT_EQ(x.status, 0) << x.err;
            EXPECT_EQ(x.out, "Promo-7");
        }
        // One copy per container is enough here, because the two modes differ in the mark and not
        // in the format.
        const auto info = runProcess(
            {SONAVELL_CLI, "info", "--json", (m.dir / (std::string("robust-") + c.name)).string()});
        ASSERT_EQ(info.status, 0) << info.err;
        const auto j = nlohmann::json::parse(info.out);
        EXPECT_TRUE(j["source"].get<std::string>().starts_with(c.source)) << j.dump();
        EXPECT_EQ(j["channels"], 2);
        // The decoded format is reported, so 16 bits are expected even for lossy codecs, which
        // store no sample size of their own.
        EXPECT_EQ(j["sample_size_bits"], 16);
    }
}

// Checks that a stream number picks among the audio streams and that each unreadable input ends in
// one line on the error output. The exit statuses tell the cases apart: 4 when the audio was read
// but gave no mark, 3 when the input was refused, 2 when the options do not go together.
TEST(FoundCopies, StreamChoiceAndOneLineRefusals) {
    if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    Marked m;
    // Stream 0 the unmarked cover, stream 1 the marked copy, beside a picture track.
    const fs::path two = m.dir / "two.mkv";
    // The maps name the inputs in the order given: 0 the picture, 1 the cover, 2 the marked file.
    // The picture is the first stream of the file but is not counted by --stream, so the marked
    // copy is audio stream 1.
    ffmpeg(concat(kPicture, {"-i", m.cover.string(), "-i", m.robust.string(), "-map", "0:v", "-map", "1:a",
                             "-map", "2:a", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "128k", "-shortest"}),
           two);
    // The extra arguments go at the end, which lets the same call run with and without a stream
    // number.
    const auto robust = [&](const fs::path& file, std::vector<std::string> extra) {
        return runProcess(concat(
            {SONAVELL_CLI, "extract", "--robust", "--marked", file.string(), "--original", m.cover.string()},
            extra));
    };
    EXPECT_EQ(robust(two, {}).status, 4) << "the first audio stream is the unmarked one";
    // The same file that gave nothing a moment ago now yields the ID, so the result hangs on the
    // stream number alone.
    const auto second = robust(two, {"--stream", "1"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "Promo-7");

    // A valid video without sound: it opens as a container, so the refusal has to come from
    // looking at its streams.
    const fs::path silent = m.dir / "pictures.mp4";
    ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=32x32:r=5:d=2", "-c:v", "mpeg4"}, silent);
    const fs::path encrypted = m.dir / "encrypted.m4a";
    // This scheme encrypts the samples and leaves the container's headers readable, so the file
    // still shows an AAC stream. Without a check of its own it could be taken for ordinary audio.
    ffmpeg({"-i", m.robust.string(), "-t", "3", "-c:a", "aac", "-encryption_scheme", "cenc-aes-ctr",
            "-encryption_key", "76a6c65c5ea762046bd749a2e632ccbb", "-encryption_kid",
            "a7e61c373e219033c21091fa607bf3b8"},
           encrypted);
    // A WAVE file whose format tag no decoder knows.
    const fs::path unknown = m.dir / "unknown.wav";
    test::writeWav(unknown, test::sinePcm(44100, 1, 1.0), 44100, 1);
    auto wave = test::readBytes(unknown);
    // Locates the format chunk by its name instead of a fixed offset. The assertion after it
    // guards the two writes, which would otherwise go past the end of the buffer.
    const auto fmt = std::search(wave.begin(), wave.end(), std::begin("fmt "), std::begin("fmt ") + 4);
    ASSERT_NE(fmt, wave.end());
    // The chunk's name and size take four bytes each, so the format tag starts at offset 8. It is
    // stored low byte first, and 0x34, 0x12 make the tag 0x1234. The rest of the file stays a
    // regular WAVE.
    fmt[8] = 0x34;
    fmt[9] = 0x12;
    test::writeBytes(unknown, wave);
    struct Refusal {
        fs::path file;
        std::vector<std::string> extra;
        const char* says;
    };
    // Stream numbers start at 0. The file with two audio streams is asked for number 2 and the MP3
    // with one for number 1, in both cases the first number past the end.
    for (const Refusal& r : std::vector<Refusal>{{two, {"--stream", "2"}, "there is no audio stream 2"},
                                                 {m.robust, {"--stream", "1"}, "there is no audio stream 1"},
                                                 {silent, {}, "holds no audio stream"},
                                                 {encrypted, {}, "the audio stream is encrypted"},
                                                 {unknown, {}, "its audio codec is unknown"}}) {
        SCOPED_TRACE(r.says);
        // Three commands open the same file, and each has to refuse it with the same words, status
        // 3 and a single line, so the check cannot sit in just one of them.
        for (const auto& x :
             {robust(r.file, r.extra),
              runProcess(concat({SONAVELL_CLI, "extract", "--blind", "--marked", r.file.string()}, r.extra)),
              runProcess(concat({SONAVELL_CLI, "info", r.file.string()}, r.extra))}) {
            EXPECT_EQ(x.status, 3) << x.err;
            EXPECT_NE(x.err.find(r.says), std::string::npos) << x.err;
            EXPECT_EQ(lineCount(x.err), 1) << x.err;
        }
    }
    // Without a mode option the tool runs the byte-echo extraction. Even stream 0, which exists,
    // is refused there as a wrong use of the options.
    const auto byteEcho =
        runProcess({SONAVELL_CLI, "extract", "--marked", m.robust.string(), "--original", m.cover.string(),
                    "--watermark", (m.dir / "id.txt").string(), "--stream", "0"});
    EXPECT_EQ(byteEcho.status, 2) << "the byte-echo mode reads its companion, not a stream";
}

// Opens each file through the library and not the tool, so the format and the samples themselves
// can be checked. Whatever the file stores, the reader must hand out 16-bit samples with one or
// two channels at the file's own rate.
TEST(FoundCopies, ReaderConvertsEverySampleTypeToSixteenBitMonoOrStereo) {
    if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int rate, channels;
    };
    // The inputs are float, 24-bit integer, six channels and AAC. The six-channel file is expected
    // to come out as 2 channels and still at 96000 Hz, so mixing down must not touch the rate.
    for (const Case& c : std::vector<Case>{
             {"float.wav", {"-ac", "2", "-ar", "48000", "-c:a", "pcm_f32le"}, 48000, 2},
             {"s24.wav", {"-ac", "1", "-ar", "44100", "-c:a", "pcm_s24le"}, 44100, 1},
             {"six.flac", {"-af", "aformat=channel_layouts=5.1", "-ar", "96000", "-c:a", "flac"}, 96000, 2},
             {"mono.m4a", {"-ac", "1", "-ar", "22050", "-c:a", "aac"}, 22050, 1},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        ffmpeg(concat({"-f", "lavfi", "-i", "sine=f=440:d=2:sample_rate=48000"}, c.args), file);
        auto source = ManipulasiMP3::openAnyAudio(file);
        ASSERT_TRUE(source) << source.error();
        EXPECT_EQ((*source)->format().sampleRate, static_cast<float>(c.rate));
        EXPECT_EQ((*source)->format().channels, c.channels);
        EXPECT_EQ((*source)->format().sampleSizeInBits, 16);
        auto pcm = ManipulasiMP3::readAll(**source);
        ASSERT_TRUE(pcm) << pcm.error();
        // Two bytes per sample: 2 s of stereo at 48000 Hz are 384000 bytes. The tolerance leaves
        // room for AAC's whole frames, as 1024 samples at 22050 Hz last about 0.046 s.
        const double seconds = static_cast<double>(pcm->size()) / (2.0 * c.channels * c.rate);
        EXPECT_NEAR(seconds, 2.0, 0.05);
        // A 440 Hz sine at FFmpeg's default 1/8 amplitude (4096), less where a channel layout was spread and
        // mixed down again: neither lost nor blown up by a wrong sample type.
        int peak = 0;
        // Reads the buffer as if it were mono, so the interleaved samples of both channels take
        // part in the peak. The condition i + 1 keeps a lone last byte from being read as a
        // sample.
        for (std::size_t i = 0; i + 1 < pcm->size(); i += 2)
            peak = std::max(peak, std::abs(test::sampleAt(*pcm, 1, i / 2, 0)));
        EXPECT_GT(peak, 1000);
        EXPECT_LT(peak, 4400);
    }
    // A FIFO never reaches FFmpeg, and text is no audio.
    const fs::path fifo = dir / "fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that tried to open it would hang the test instead of returning a refusal.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(FfmpegDecoder::open(fifo));
    EXPECT_FALSE(ManipulasiMP3::looksLikeAudio(fifo));
    test::writeBytes(dir / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_FALSE(ManipulasiMP3::looksLikeAudio(dir / "notes.txt"));
    // The counterpart to the refusals: a real FLAC file is recognised, so the check does not
    // simply answer no.
    EXPECT_TRUE(ManipulasiMP3::looksLikeAudio(dir / "six.flac"));
}

// Marks one tagged FLAC master into each output format, checks the format by the first bytes and
// reads the mark back. It then repeats this with a high-rate master and looks at the tags and the
// cover art of the MP3.
TEST(LosslessMasters, FlacMasterMarksToMp3WaveAndFlacWithItsTags) {
    if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    test::TempDir dir;
    const fs::path wav = dir / "source.wav", master = dir / "master.flac";
    test::writeWav(wav, test::musicPcm(44100, 2, 14.0, 36), 44100, 2);
    const fs::path art = dir / "art.png";
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16:d=1", "-frames:v", "1"}, art);
    // The picture goes in as an attached picture, which FLAC keeps as cover art and FFmpeg shows
    // as a video stream. The master therefore also checks that a picture beside the sound does not
    // disturb the reading.
    ffmpeg({"-i", wav.string(), "-i", art.string(), "-map", "0:a", "-map", "1:v", "-c:v", "png",
            "-disposition:v", "attached_pic", "-metadata", "title=Night Drive", "-metadata",
            "artist=The Label", "-c:a", "flac"},
           master);
    test::writeBytes(dir / "id.txt", {'D', 'J', '-', '3'});
    struct Case {
        const char* mode;
        const char* output;
        const char* magic;
    };
    // The output format follows the name's ending, and promo.FLAC shows that capitals count too.
    // The MP3 is expected to start with "ID3" because the master's tags are written ahead of the
    // audio.
    for (const Case& c : std::vector<Case>{{"--robust", "promo.mp3", "ID3"},
                                           {"--robust", "promo.wav", "RIFF"},
                                           {"--robust", "promo.FLAC", "fLaC"},
                                           {"--blind", "blind.flac", "fLaC"},
                                           {"--blind", "blind.wav", "RIFF"}}) {
        SCOPED_TRACE(c.output);
        const fs::path out = dir / c.output;
        const auto e = runProcess({SONAVELL_CLI, "embed", c.mode, "--cover", master.string(), "--watermark",
                                   (dir / "id.txt").string(), "--output", out.string()});
        ASSERT_EQ(e.status, 0) << e.err;
        ASSERT_TRUE(fs::exists(out)) << "the name is kept: no .mp3 appended";
        const auto bytes = test::readBytes(out);
        // The longest of the marks has four characters, so this makes the range below valid;
        // strlen picks three for "ID3" and four for the others.
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(std::strlen(c.magic))),
                  c.magic);
        std::vector<std::string> args{SONAVELL_CLI, "extract", c.mode, "--marked", out.string()};
        if (std::string(c.mode) == "--robust") args = concat(args, {"--original", master.string()});
        const auto x = runProcess(args);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(x.out, "DJ-3");
    }
    // A 96 kHz 24-bit master: MP3 at 48 kHz, the lossless copy at its own rate.
    const fs::path hires = dir / "hires.wav";
    // Made from the FLAC master, so the sound is the same and only rate and sample size differ.
    ffmpeg({"-i", master.string(), "-ar", "96000", "-c:a", "pcm_s24le"}, hires);
    // MP3 goes no higher than 48000 Hz, so the 96000 Hz master has to be converted for it, while
    // FLAC can keep the rate. Both copies are read against the 96000 Hz original, so the
    // extraction must also cope with a marked file at half its rate.
    for (const auto& [output, rate] : {std::pair{"hires.mp3", 48000}, std::pair{"hires.flac", 96000}}) {
        SCOPED_TRACE(output);
        const fs::path out = dir / output;
        const auto e = runProcess({SONAVELL_CLI, "embed", "--robust", "--cover", hires.string(),
                                   "--watermark", (dir / "id.txt").string(), "--output", out.string()});
        ASSERT_EQ(e.status, 0) << e.err;
        auto source = ManipulasiMP3::openAnyAudio(out);
        ASSERT_TRUE(source) << source.error();
        EXPECT_EQ((*source)->format().sampleRate, static_cast<float>(rate));
        const auto x = runProcess(
            {SONAVELL_CLI, "extract", "--robust", "--marked", out.string(), "--original", hires.string()});
        EXPECT_EQ(x.out, "DJ-3") << x.err;
    }
    // Reads back promo.mp3 from the first case above. If that case is renamed or dropped, these
    // checks lose their file.
    const TagLib::FileRef mp3((dir / "promo.mp3").c_str());
    ASSERT_FALSE(mp3.isNull());
    EXPECT_EQ(mp3.tag()->title().to8Bit(true), "Night Drive");
    EXPECT_EQ(mp3.tag()->artist().to8Bit(true), "The Label");
    TagLib::MPEG::File withArt((dir / "promo.mp3").c_str());
    ASSERT_TRUE(withArt.hasID3v2Tag());
    // Exactly one picture frame: the art is neither lost nor written a second time.
    EXPECT_EQ(withArt.ID3v2Tag()->frameListMap()["APIC"].size(), 1u) << "the master's cover art";
}

// Follows a master from the catalogue to a found copy: add a folder, mark copies by a batch,
// convert one of them and identify it. The steps build on each other, since the identification
// uses the database that the add command left in the folder.
TEST(LosslessMasters, CatalogueTakesMastersByContentAndNamesAnM4aCopy) {
    if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is not installed";
    test::TempDir dir;
    fs::create_directories(dir / "orig");
    test::writeWav(dir / "orig/one.wav", test::musicPcm(44100, 2, 14.0, 41), 44100, 2);
    // The source waves stay outside orig, because inside it they would be added as masters and
    // change the count of 4.
    const fs::path wav2 = dir / "two-source.wav";
    test::writeWav(wav2, test::musicPcm(44100, 2, 12.0, 42), 44100, 2);
    ffmpeg({"-i", wav2.string(), "-c:a", "flac"}, dir / "orig/two.flac");
    const fs::path wav3 = dir / "three-source.wav", wav4 = dir / "four-source.wav";
    test::writeWav(wav3, test::musicPcm(44100, 2, 10.0, 43), 44100, 2);
    test::writeWav(wav4, test::musicPcm(44100, 2, 10.0, 44), 44100, 2);
    ffmpeg({"-i", wav3.string(), "-c:a", "aac", "-b:a", "128k"}, dir / "orig/three.m4a");
    // A FLAC under another name counts; notes and pictures do not.
    ffmpeg({"-i", wav4.string(), "-c:a", "flac", "-f", "flac"}, dir / "orig/renamed.dat");
    test::writeBytes(dir / "orig/notes.txt", {'n', 'o', 't', 'e', 's', '\n'});
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16:d=1", "-frames:v", "1"}, dir / "orig/cover.png");
    // No database is named here, and the later commands find it in the added folder as
    // sonavell-catalogue.db.
    const auto add = runProcess({SONAVELL_CLI, "catalogue", "add", (dir / "orig").string()});
    ASSERT_EQ(add.status, 0) << add.err;
    // The four are one.wav, two.flac, three.m4a and renamed.dat. A count of 5 or 6 would mean that
    // the notes or the picture were taken for audio.
    EXPECT_NE(add.out.find("4 added, 0 updated, 0 unchanged"), std::string::npos) << add.out;
    // Each original is listed as what it is, not as MP3.
    const auto list = runProcess(
        {SONAVELL_CLI, "catalogue", "list", "--db", (dir / "orig/sonavell-catalogue.db").string()});
    // The fields are separated by tabs, and the 12.0 s of this master are listed as 0:12. The
    // searches take part of the line, so the other columns may change freely.
    EXPECT_NE(list.out.find("two.flac\t0:12\tflac in flac, 44100 Hz, 2 channels"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("one.wav\t0:14\tWAVE, 44100 Hz"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("three.m4a\t0:10\taac in "), std::string::npos) << list.out;

    const fs::path manifest = dir / "manifest.csv";
    // The paths are relative and the results turn up beside the manifest, so they are resolved
    // from its folder. two-alice has no ending and is later read as two-alice.mp3, while
    // two-dj.flac keeps its own. The stream is a temporary that closes at the end of the
    // statement, so the file is complete before the batch reads it.
    std::ofstream(manifest) << "cover,output,watermark\norig/two.flac,out/two-alice,text:Alice\n"
                               "orig/two.flac,out/two-dj.flac,text:DJ\n";
    const auto batch = runProcess({SONAVELL_CLI, "batch", manifest.string()});
    ASSERT_EQ(batch.status, 0) << batch.err;
    // A lossless promo from the same master.
    const auto dj =
        runProcess({SONAVELL_CLI, "extract", "--robust", "--marked", (dir / "out/two-dj.flac").string(),
                    "--original", (dir / "orig/two.flac").string()});
    EXPECT_EQ(dj.status, 0) << dj.err;
    EXPECT_EQ(dj.out, "DJ");
    // The first letter of "fLaC" tells that the batch wrote real FLAC and not an MP3 under that
    // name.
    EXPECT_EQ(test::readBytes(dir / "out/two-dj.flac").at(0), 'f');
    const fs::path found = dir / "found.m4a";
    // The copy goes from MP3 to AAC at 96 kbit/s, so it shares no bytes with what the batch wrote
    // and has to be recognised by its sound.
    ffmpeg({"-i", (dir / "out/two-alice.mp3").string(), "-c:a", "aac", "-b:a", "96k"}, found);
    // No original is given: the command gets the database and the copy, and has to name both the
    // master and the recipient from them.
    const auto id = runProcess({SONAVELL_CLI, "identify", "--db",
                                (dir / "orig/sonavell-catalogue.db").string(), "--json", found.string()});
    EXPECT_EQ(id.status, 0) << id.err;
    const auto j = nlohmann::json::parse(id.out);
    EXPECT_EQ(j["verdict"], "identified") << j.dump();
    EXPECT_EQ(j["recipient"], "Alice");
    // Compares the file name alone, because the folder in front of it is a different temporary one
    // in each run.
    EXPECT_EQ(fs::path(j["original"].get<std::string>()).filename(), "two.flac");
}

}  // namespace
}  // namespace sonavell
