// Reading MP3 and companion WAVE files into PcmBytes, and saving the MP3 with its companion.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/ManipulasiMP3.h"
#include "codec/MpegDecoder.h"
#include "codec/WaveFile.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Everything in the folder, hidden temporary files included.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    // Only the top level is listed, so a file left inside a subfolder does not show here and has
    // to be looked for separately.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order. Sorting lets the result be compared with a literal
    // list and with an earlier snapshot.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ManipulasiMP3, DecodesToPcmWithTheSourceFormatAndPrintsTheCanonicalPath) {
    TempDir dir;
    // The folder must really exist, or "sub/.." in the path given below could not be resolved by
    // the file system.
    fs::create_directories(dir / "sub");
    struct Case {
        int rate, channels;
    };
    for (Case c : {Case{44100, 2}, Case{22050, 1}, Case{8000, 1}}) {
        SCOPED_TRACE(c.rate);
        const PcmBytes src = test::sinePcm(c.rate, c.channels, 0.4);
        test::writeMp3(dir / "a.mp3", src, c.rate, c.channels);
        test::RecordedConsole console;
        // A new object for each case, because the format is state kept between reads and has to
        // start out unset.
        ManipulasiMP3 m(&console);
        EXPECT_FALSE(m.getAudioFormat().has_value());
        // A path with a ".." component: the console line is the resolved one.
        auto pcm = m.BacaMP32(dir / "sub" / ".." / "a.mp3");
        ASSERT_TRUE(pcm.ok()) << pcm.error();
        // Comparing the whole vector also proves that the path is the one line printed, not merely
        // that it is among the lines.
        EXPECT_EQ(console.out, std::vector<std::string>{fs::canonical(dir / "a.mp3").string()});
        EXPECT_TRUE(console.err.empty());
        // A frame is one 16-bit sample for each channel, hence 2 * channels bytes: 4 for the
        // stereo case, 2 for the mono ones. The frame rate equals the sample rate.
        const PcmFormat expect{"PCM_SIGNED",   static_cast<float>(c.rate), 16,   c.channels,
                               2 * c.channels, static_cast<float>(c.rate), false};
        ASSERT_TRUE(m.getAudioFormat().has_value());
        EXPECT_EQ(*m.getAudioFormat(), expect);
        EXPECT_EQ(m.getSampleRate(), static_cast<float>(c.rate));
        EXPECT_EQ(pcm->size() % static_cast<std::size_t>(2 * c.channels), 0u);
        // Exactly what the decoder gives, in one piece.
        auto d = MpegDecoder::open(dir / "a.mp3");
        ASSERT_TRUE(d.ok());
        // The ten spare bytes leave room for a decoder that yields more than BacaMP32 returned.
        // Without them the surplus would be cut off and the two results would wrongly compare
        // equal.
        std::vector<uint8_t> direct(pcm->size() + 10);
        std::size_t n = 0;
        for (;;) {
            // The request is capped at what is left of the buffer, since a subspan reaching past
            // the end is undefined behaviour.
            auto got =
                (*d)->read(std::span(direct).subspan(n, std::min<std::size_t>(4096, direct.size() - n)));
            ASSERT_TRUE(got.ok());
            // A read of zero bytes ends the loop. Shorter reads than asked for are fine, as n
            // advances by what was actually delivered.
            if (*got == 0) break;
            n += *got;
        }
        direct.resize(n);
        EXPECT_EQ(test::toBytes(*pcm), direct);
    }
}

// An MP3 made from no samples is a success with an empty result, not a read error, and the format
// is still set from the opened source.
TEST(ManipulasiMP3, StreamWithoutSamplesIsAnEmptyArray) {
    TempDir dir;
    test::writeMp3(dir / "none.mp3", {}, 44100, 2);
    test::RecordedConsole console;
    ManipulasiMP3 m(&console);
    auto pcm = m.BacaMP32(dir / "none.mp3");
    ASSERT_TRUE(pcm.ok()) << pcm.error();
    EXPECT_TRUE(pcm->empty());
    EXPECT_EQ(m.getAudioFormat()->channels, 2);
}

TEST(ManipulasiMP3, FailedReadsPrintOneLineAndKeepTheFormatUnlessTheSourceOpened) {
    TempDir dir;
    // The good file is 22050 Hz mono, and reading it first gives the object a format that the
    // failing reads below could disturb.
    test::makeMp3(dir.path(), "ok.mp3", 22050, 1, 0.2);
    test::writeBytes(dir / "text.mp3", std::vector<uint8_t>(500, 'a'));
    test::RecordedConsole console;
    ManipulasiMP3 m(&console);
    ASSERT_TRUE(m.BacaMP32(dir / "ok.mp3").ok());
    // A copy, not a reference into the object, so that a later change to its format would be
    // noticed.
    const PcmFormat before = *m.getAudioFormat();

    // The read itself prints nothing on failure; the edge prints the returned error (printFailure).
    for (const char* name : {"missing.mp3", "text.mp3"}) {
        // Clearing also drops the path line printed by the successful read, which would otherwise
        // break the check that out is empty.
        console.clear();
        auto r = m.BacaMP32(dir / name);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.kind(), ErrorKind::ReadAudio);
        EXPECT_NE(r.error().find(name), std::string::npos) << r.error();
        printFailure(console, r.failure());
        // A ReadAudio failure goes to err as the bare message. Output failures are printed
        // differently, as the save tests show.
        EXPECT_EQ(console.err, std::vector<std::string>{r.error()});
        EXPECT_TRUE(console.out.empty());  // no path line for a file that was not decoded
        EXPECT_EQ(*m.getAudioFormat(), before);
    }
    console.clear();
    // The MP3 itself exists and is readable, yet the read fails: BacaMP3 looks for the WAVE
    // companion, and its error names that file and not the path passed in.
    auto r = m.BacaMP3(dir / "ok.mp3");  // no companion
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("ok.wav"), std::string::npos) << r.error();
    printFailure(console, r.failure());
    EXPECT_EQ(console.err.size(), 1u);
}

TEST(ManipulasiMP3, StripExtension) {
    // Only a dot in the last path component counts, so the one in "/my.dir/song" stays. Only the
    // last extension goes: "song.backup.mp3" becomes "song.backup". A trailing dot is removed as
    // an empty extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/audio/song.mp3", "/audio/song"},
        {"/audio/song", "/audio/song"},
        {"/my.dir/song", "/my.dir/song"},
        {"/my.dir/song.mp3", "/my.dir/song"},
        {"song.backup.mp3", "song.backup"},
        {"song.", "song"},
        {"song", "song"},
        {"", ""},
    };
    for (auto [in, expect] : cases) EXPECT_EQ(ManipulasiMP3::stripExtension(in), expect) << in;
    // The extension is replaced if there is one and ".wav" is appended if not, so both spellings
    // share one companion.
    EXPECT_EQ(ManipulasiMP3::companionPath("/out/song.mp3"), "/out/song.wav");
    EXPECT_EQ(ManipulasiMP3::companionPath("/out/song"), "/out/song.wav");
}

TEST(ManipulasiMP3, CompanionOfTheCanonicalPathIsReadAndTheFileItselfNever) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    const PcmBytes pcm = test::noisePcm(44100, 2, 0.1, 0.5, 3);
    test::writeWav(dir / "marked.wav", pcm, 44100, 2);
    // marked.mp3 is not audio and "marked" does not exist: neither is opened.
    test::writeBytes(dir / "marked.mp3", {'n', 'o', 't'});
    for (const fs::path& given : {dir / "marked.mp3", dir / "marked", dir / "sub" / ".." / "marked.mp3"}) {
        SCOPED_TRACE(given.string());
        test::RecordedConsole console;
        ManipulasiMP3 m(&console);
        auto r = m.BacaMP3(given);
        ASSERT_TRUE(r.ok()) << r.error();
        // Exact equality can be asked for because the WAVE file stores the samples unchanged;
        // audio decoded from an MP3 would differ.
        EXPECT_EQ(*r, pcm);
        EXPECT_EQ(*m.getAudioFormat(), PcmFormat::pcm16(44100.0f, 2));
        EXPECT_TRUE(console.err.empty());
    }
    // A companion at a rate LAME cannot take is still read; only saving refuses it.
    test::writeWav(dir / "odd.wav", pcm, 96000, 2);
    test::RecordedConsole console;
    ManipulasiMP3 m(&console);
    auto r = m.BacaMP3(dir / "odd.mp3");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(m.getSampleRate(), 96000.0f);
}

TEST(ManipulasiMP3, SaveWritesBothFilesAndTheCompanionHoldsTheWholeFrames) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* companion;
        int rate, channels;
        // Must be smaller than a frame (4 bytes in stereo, 2 in mono), or the surplus would itself
        // hold a whole frame that the save keeps.
        std::size_t extra;  // bytes past the last whole frame
    };
    const Case cases[] = {
        {"song.mp3", "song.wav", 44100, 2, 2},  // stereo 4n+2: the last two bytes are dropped
        {"mono.mp3", "mono.wav", 16000, 1, 0},  // mono 2n: all frames kept
        {"plain", "plain.wav", 11025, 2, 0},    // no extension: nothing appended to the MP3 name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcmBytes data = test::sinePcm(c.rate, c.channels, 0.3);
        // Taken before the resize below, so it is the length the companion must hold once the
        // partial frame has been dropped.
        const std::size_t whole = data.size();
        data.resize(whole + c.extra, 0x55);
        const PcmFormat format = PcmFormat::pcm16(static_cast<float>(c.rate), c.channels);
        const std::string target = (dir / c.name).string();

        test::RecordedConsole console;
        ManipulasiMP3 m(&console);
        auto written = m.Save(data, format, target);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(console.out, (std::vector<std::string>{"Input format: " + format.describe(),
                                                         "Writing " + target + "..."}));
        // The value returned counts the bytes of the MP3 alone; the companion is not included.
        EXPECT_EQ(*written, static_cast<std::int64_t>(fs::file_size(target)));

        // Given the MP3's name, this reads the companion back, which is why the samples can be
        // compared exactly.
        auto back = m.BacaMP3(target);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, PcmBytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(whole)));
        // 44 is the size of a plain PCM WAVE header; the rest is sample data, without the dropped
        // tail.
        EXPECT_EQ(fs::file_size(dir / c.companion), 44 + whole);

        auto mp3 = MpegDecoder::open(target);
        ASSERT_TRUE(mp3.ok()) << mp3.error();
        EXPECT_EQ((*mp3)->pcmFormat(), format);
    }
    // Nothing but the finished files is left in the folder.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"mono.mp3", "mono.wav", "plain", "plain.wav",
                                                             "song.mp3", "song.wav"}));
}

TEST(ManipulasiMP3, SaveReplacesExistingFiles) {
    TempDir dir;
    // Both targets already exist with three bytes each, so the size checks below fail if either
    // old file survives.
    test::writeBytes(dir / "song.mp3", {1, 2, 3});
    test::writeBytes(dir / "song.wav", {4, 5, 6});
    ManipulasiMP3 m;
    const PcmBytes data = test::sinePcm(44100, 1, 0.2);
    ASSERT_TRUE(m.Save(data, PcmFormat::pcm16(44100.0f, 1), (dir / "song.mp3").string()).ok());
    EXPECT_GT(fs::file_size(dir / "song.mp3"), 3u);
    EXPECT_EQ(fs::file_size(dir / "song.wav"), 44 + data.size());
}

TEST(ManipulasiMP3, SaveFailuresAreReportedAndLeaveNoPartialFile) {
    TempDir dir;
    const PcmBytes data = test::sinePcm(44100, 2, 0.2);
    const PcmFormat stereo = PcmFormat::pcm16(44100.0f, 2);
    PcmFormat threeChannels = PcmFormat::pcm16(44100.0f, 3);
    PcmFormat bigEndian = stereo;
    bigEndian.bigEndian = true;
    // Folders occupy one MP3 name and one companion name, so a finished file cannot take that
    // place.
    fs::create_directories(dir / "folder.mp3");
    fs::create_directories(dir / "wavdir.wav");
    struct Case {
        const char* name;
        std::string target;
        PcmFormat format;
        // A format that cannot be encoded is refused before the "Writing" line, whereas a bad
        // target is reported after it. The expected console lines are built from this flag.
        bool writing;       // got as far as the "Writing" line
        const char* error;  // part of the message
    };
    const Case cases[] = {
        {"folder missing", (dir / "nowhere" / "s.mp3").string(), stereo, true, "nowhere"},
        {"target is a folder", (dir / "folder.mp3").string(), stereo, true, "folder.mp3"},
        {"companion is a folder", (dir / "wavdir.mp3").string(), stereo, true, "wavdir.wav"},
        {"own companion", (dir / "x.wav").string(), stereo, true, "companion"},
        {"rate LAME cannot take", (dir / "r.mp3").string(), PcmFormat::pcm16(96000.0f, 2), false, "96000"},
        {"three channels", (dir / "c.mp3").string(), threeChannels, false, "3 channels"},
        {"big-endian", (dir / "b.mp3").string(), bigEndian, false, "little-endian"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordedConsole console;
        ManipulasiMP3 m(&console);
        auto r = m.Save(data, c.format, c.target);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.kind(), ErrorKind::Output);
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        printFailure(console, r.failure());  // as the edge prints it
        std::vector<std::string> expect{"Input format: " + c.format.describe()};
        if (c.writing) expect.push_back("Writing " + c.target + "...");
        // Unlike read failures, an Output failure is printed to out with an "Error: " prefix,
        // after the lines the save has already written.
        expect.push_back("Error: " + r.error());
        EXPECT_EQ(console.out, expect);
        EXPECT_TRUE(console.err.empty());
    }
    // The failed writes left nothing behind: no temporary files, no MP3 and no companion under the given
    // names (both files are complete before either is renamed into place).
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"folder.mp3", "wavdir.wav"}));
    // The listing above does not look inside folders, so a file moved into the target folder
    // instead of replacing it would be missed without this check.
    EXPECT_TRUE(fs::is_empty(dir / "folder.mp3"));
}

// A batch row encodes on its own thread: the same bytes as the save's encoder thread, and an encoder
// failure there still leaves nothing behind.
TEST(ManipulasiMP3, EncodingOnTheCallersThreadWritesTheSameBytesAndFailsCleanly) {
    TempDir dir;
    const PcmBytes data = test::sinePcm(44100, 2, 1.5);
    const PcmFormat format = PcmFormat::pcm16(44100.0f, 2);
    const auto save = [&](const std::string& name, EncoderThread where,
                          SaveHooks hooks) -> Result<std::int64_t> {
        ManipulasiMP3 m;
        auto stream = m.beginSave(format, (dir / name).string(), {}, std::move(hooks),
                                  SaveFiles::Mp3AndCompanion, {}, where);
        if (!stream) return stream.failure();
        // Pieces that split frames and slices alike.
        for (std::size_t at = 0; at < data.size(); at += 3001) {
            const std::size_t n = std::min<std::size_t>(3001, data.size() - at);
            // A failed write returns at once without a commit, and the stream is destroyed with
            // the save unfinished.
            if (Status s = (*stream)->write(std::span<const int8_t>(data).subspan(at, n)); !s)
                return s.failure();
        }
        // Commit comes after the last piece and gives the final result, so an encoder fault may
        // surface either in a write or here.
        return (*stream)->commit();
    };
    ASSERT_TRUE(save("own.mp3", EncoderThread::Own, {}).ok());
    ASSERT_TRUE(save("caller.mp3", EncoderThread::Caller, {}).ok());
    EXPECT_EQ(test::readBytes(dir / "caller.mp3"), test::readBytes(dir / "own.mp3"));
    EXPECT_EQ(test::readBytes(dir / "caller.wav"), test::readBytes(dir / "own.wav"));

    // Taken after the two good saves, so their four files are expected to remain and any addition
    // is a leftover of the failed one.
    const auto before = listing(dir.path());
    auto failed = save("broken.mp3", EncoderThread::Caller, {[](std::size_t slice) {
                           // Slices numbered below 2 pass, so the fault strikes once encoding is
                           // under way, when there is partial output to clean up.
                           return slice < 2 ? Status::success() : Status(fail("injected encoder fault"));
                       }});
    ASSERT_FALSE(failed.ok());
    // The hook's failure is made without a kind; the save reports it as an Output error and keeps
    // the hook's message.
    EXPECT_EQ(failed.kind(), ErrorKind::Output);
    EXPECT_NE(failed.error().find("injected encoder fault"), std::string::npos) << failed.error();
    EXPECT_EQ(listing(dir.path()), before);
}

}  // namespace
}  // namespace sonavell
