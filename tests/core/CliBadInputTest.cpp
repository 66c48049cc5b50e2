// sonavell-cli against broken and hostile inputs: every case must exit with a non-zero status (never a
// signal), print exactly one "sonavell-cli: " line on stderr, leave every input byte for byte as it was and
// leave no output or temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Everything under `dir`: each regular file with its bytes, each folder and link by its kind.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(dir).string();
        const fs::file_status s = it->symlink_status();
        if (fs::is_symlink(s)) {
            all[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(s)) {
            all[name] = "folder";
        } else {
            const auto bytes = test::readBytes(it->path());
            all[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return all;
}

// What changed between two snapshots, as names.
std::string changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [name, bytes] : after) {
        const auto it = before.find(name);
        if (it == before.end())
            out += " new:" + name;
        else if (it->second != bytes)
            out += " changed:" + name;
    }
    for (const auto& [name, bytes] : before) {
        if (!after.contains(name)) out += " gone:" + name;
    }
    return out;
}

void putLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A RIFF WAVE file with one fmt chunk (format tag 1 = PCM, 3 = float) and the given data.
std::vector<uint8_t> waveFile(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits,
                              const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    putLe(b, static_cast<uint32_t>(36 + data.size()), 4);
    for (const char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    putLe(b, 16, 4);
    putLe(b, formatTag, 2);
    putLe(b, channels, 2);
    putLe(b, rate, 4);
    putLe(b, rate * channels * bits / 8, 4);
    putLe(b, channels * bits / 8, 2);
    putLe(b, bits, 2);
    for (const char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
    putLe(b, static_cast<uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, std::size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

// Length of the MPEG-1 Layer III frame whose header starts at `at`.
std::size_t layer3FrameLength(const std::vector<uint8_t>& b, std::size_t at) {
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[] = {44100, 48000, 32000};
    const int bitrate = kbps[b.at(at + 2) >> 4];
    const int rate = rates[(b.at(at + 2) >> 2) & 3];
    return static_cast<std::size_t>(144 * bitrate * 1000 / rate + ((b.at(at + 2) >> 1) & 1));
}

// A size-limited tmpfs mounted for the test, unmounted when the object goes.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, std::size_t bytes) : path_(where) {
        fs::create_directories(path_);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            refused_ = std::string("cannot mount a small tmpfs to fill (") + std::strerror(errno) + ")";
    }
    ~SmallDisk() {
        if (refused_.empty() && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& refused() const { return refused_; }
    const fs::path& path() const { return path_; }

    // Writes `name` until the disk is full.
    void fill(const std::string& name) const {
        const int fd = ::open((path_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int written = errno;
        ::close(fd);
        ASSERT_EQ(written, ENOSPC);
    }

private:
    fs::path path_;
    std::string refused_;
};

struct Case {
    const char* what;
    std::vector<std::string> args;  // after the program name; relative paths are inside the work folder
    int status;
    std::string mentions = {};  // when set, the error line names it
};

class CliBadInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const fs::path d = dir_->path();
        test::makeMp3(d, "cover.mp3", 44100, 2, 1.0);
        test::writeBytes(d / "note.txt", {'H', 'i', '\n'});
        // Marked by the program itself, so its companion is what the extraction expects.
        const auto r =
            test::runProcess({SONAVELL_CLI, "embed", "--cover", "cover.mp3", "--watermark", "note.txt",
                              "--alpha", "0.5", "--delay", "700", "--output", "marked.mp3"},
                             d);
        ASSERT_EQ(r.status, 0) << r.err;
        ManipulasiMP3 mp3;
        auto pcm = mp3.BacaMP3(d / "marked.mp3");
        ASSERT_TRUE(pcm.ok()) << pcm.error();
        markedPcm_ = new std::vector<uint8_t>(test::toBytes(*pcm));
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete markedPcm_;
        dir_ = nullptr;
        markedPcm_ = nullptr;
    }
    static fs::path path(const std::string& name) { return dir_->path() / name; }
    static std::vector<uint8_t> bytes(const std::string& name) { return test::readBytes(path(name)); }

    // A copy of the marked MP3 named `name`.mp3 with `companion` as its WAVE file (none when empty).
    static void markedWith(const std::string& name, const std::vector<uint8_t>& companion) {
        fs::copy_file(path("marked.mp3"), path(name + ".mp3"));
        if (!companion.empty()) test::writeBytes(path(name + ".wav"), companion);
    }

    // Runs each case in the work folder and checks the common promises.
    static void runAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::string command;
            for (const std::string& a : c.args) command += " " + a;
            SCOPED_TRACE(c.what + (":" + command));
            const auto before = snapshot(dir_->path());
            std::vector<std::string> args{SONAVELL_CLI};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const auto r = test::runProcess(args, dir_->path());
            EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal << "\n" << r.err;
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.rfind("sonavell-cli: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
            EXPECT_EQ(changes(before, snapshot(dir_->path())), "");
        }
    }

    static TempDir* dir_;
    static std::vector<uint8_t>* markedPcm_;
};

TempDir* CliBadInput::dir_ = nullptr;
std::vector<uint8_t>* CliBadInput::markedPcm_ = nullptr;

std::vector<std::string> embed(const std::string& cover, const std::string& watermark,
                               const std::string& output) {
    return {"embed", "--cover", cover, "--watermark", watermark, "--alpha",
            "0.5",   "--delay", "700", "--output",    output};
}

std::vector<std::string> extract(const std::string& marked, const std::string& original,
                                 const std::string& watermark, const std::string& output = "") {
    std::vector<std::string> a{"extract", "--marked",    marked,   "--original",
                               original,  "--watermark", watermark};
    if (!output.empty()) a.insert(a.end(), {"--output", output});
    return a;
}

TEST_F(CliBadInput, BrokenAudioWatermarksAndOutputsFailCleanly) {
    const auto cover = bytes("cover.mp3");
    // LAME's Info frame comes first; the audio frames follow it.
    const std::size_t info = layer3FrameLength(cover, 0);
    ASSERT_TRUE(cover.size() > info + 4 && cover[info] == 0xFF) << "no frame after the Info frame";
    const std::size_t firstAudio = layer3FrameLength(cover, info);

    test::writeBytes(path("empty.mp3"), {});
    test::writeBytes(path("one-byte.mp3"), {0xFF});
    test::writeBytes(path("cut-in-header.mp3"), head(cover, 2));
    test::writeBytes(path("cut-in-info-frame.mp3"), head(cover, info / 2));
    test::writeBytes(path("cut-in-first-frame.mp3"), head(cover, info + firstAudio / 2));
    std::string prose;
    for (int i = 0; i < 40; ++i) prose += "This is a text file, not audio.\n";
    test::writeBytes(path("prose.mp3"), {prose.begin(), prose.end()});
    // ID3v2.3 tags: one with nothing after it, one whose size runs far past the end of the file.
    test::writeBytes(path("tag-only.mp3"),
                     {'I', 'D', '3', 3, 0, 0, 0,   0,   0,   20,  'T', 'I', 'T', '2', 0,
                      0,   0,   6,   0, 0, 0, 'S', 'o', 'n', 'g', '!', 0,   0,   0,   0});
    std::vector<uint8_t> tagPastEnd = {'I', 'D', '3', 3, 0, 0, 0, 0x40, 0, 0};  // 1 MiB of tag
    tagPastEnd.insert(tagPastEnd.end(), cover.begin(), cover.end());
    test::writeBytes(path("tag-past-end.mp3"), tagPastEnd);
    fs::create_directories(path("folder.mp3"));

    // Watermarks: over the capacity (cover size / 400), empty, and three that cannot be read.
    test::writeBytes(path("big.gif"), std::vector<uint8_t>(cover.size() / 400 + 1, 'G'));
    test::writeBytes(path("empty.txt"), {});
    fs::create_directories(path("folder.txt"));
    fs::create_symlink("loop.txt", path("loop.txt"));

    // Companions of copies of the marked file.
    const auto wav = bytes("marked.wav");
    const auto& pcm = *markedPcm_;
    markedWith("no-companion", {});
    markedWith("cut-companion", head(wav, wav.size() / 2));
    markedWith("cut-companion-header", head(wav, 30));
    markedWith("pcm8-companion", waveFile(1, 2, 44100, 8, pcm));
    markedWith("pcm24-companion", waveFile(1, 2, 44100, 24, head(pcm, pcm.size() / 6 * 6)));
    markedWith("float-companion", waveFile(3, 2, 44100, 32, pcm));
    markedWith("mono-companion", waveFile(1, 1, 44100, 16, pcm));
    markedWith("other-rate-companion", waveFile(1, 2, 48000, 16, pcm));
    markedWith("mp3-companion", {});
    fs::copy_file(path("cover.mp3"), path("mp3-companion.wav"));

    // A companion holding the unmarked audio: readable, but there is no echo in it.
    {
        ManipulasiMP3 mp3;
        auto unmarked = mp3.BacaMP32(path("cover.mp3"));
        ASSERT_TRUE(unmarked.ok()) << unmarked.error();
        markedWith("plain-companion", {});
        test::writeWav(path("plain-companion.wav"), *unmarked, 44100, 2);
    }
    // Mostly silence: the sound, and so the walk, starts near the end; a small GIF does not fit.
    PcmBytes quiet(4 * 44100, 0);
    const PcmBytes tail = test::sinePcm(44100, 2, 0.01);
    quiet.insert(quiet.end(), tail.begin(), tail.end());
    test::writeMp3(path("quiet.mp3"), quiet, 44100, 2);
    test::writeBytes(path("small.gif"), std::vector<uint8_t>(20, 'G'));
    test::writeBytes(path("pic.png"), {'G', 'I', 'F', '8', '9', 'a'});
    test::writeBytes(path("notes.mp3"), {'h', 'e', 'l', 'l', 'o', '\n'});

    test::writeBytes(path("plain-file"), {'x'});
    fs::create_directories(path("out-folder.mp3"));

    const std::vector<std::string> badAudio = {"missing.mp3",
                                               "folder.mp3",
                                               "empty.mp3",
                                               "one-byte.mp3",
                                               "cut-in-header.mp3",
                                               "cut-in-info-frame.mp3",
                                               "cut-in-first-frame.mp3",
                                               "prose.mp3",
                                               "tag-only.mp3",
                                               "tag-past-end.mp3"};
    std::vector<Case> cases;
    for (const std::string& a : badAudio) {
        cases.push_back({"embed cover", embed(a, "note.txt", "o"), 3});
        cases.push_back({"extract original", extract("marked.mp3", a, "note.txt", "got.txt"), 3});
        cases.push_back({"decode", {"decode", a, "o.wav"}, 3});
        cases.push_back({"info", {"info", a}, 3});
    }
    const auto embedWith = [](const std::string& alpha, const std::string& delay) {
        return std::vector<std::string>{"embed", "--cover", "cover.mp3", "--watermark", "note.txt", "--alpha",
                                        alpha,   "--delay", delay,       "--output",    "o"};
    };
    const std::vector<Case> more = {
        {"option without its value", {"embed", "--cover"}, 2, "--cover"},
        {"option given twice", {"extract", "--marked", "a", "--marked", "b"}, 2, "--marked"},
        {"alpha not a number", embedWith("half", "700"), 2, "half"},
        {"delay off the steps", embedWith("0.5", "550"), 2, "550"},
        {"delay out of range", embedWith("0.5", "1100"), 2, "1100"},
        {"decode of a short text", {"decode", "notes.mp3", "o.wav"}, 3, "notes.mp3: not an MPEG audio file"},
        {"watermark neither txt nor gif", embed("cover.mp3", "pic.png", "o"), 3, "pic.png"},
        {"payload does not fit the audio", embed("quiet.mp3", "small.gif", "o"), 4, "does not fit"},
        {"watermark over the capacity", embed("cover.mp3", "big.gif", "o"), 4},
        {"empty watermark", embed("cover.mp3", "empty.txt", "o"), 4},
        {"watermark missing", embed("cover.mp3", "missing.txt", "o"), 3},
        {"watermark a folder", embed("cover.mp3", "folder.txt", "o"), 3},
        {"watermark a link loop", embed("cover.mp3", "loop.txt", "o"), 3},
        {"watermark in a missing folder", embed("cover.mp3", "gone/w.txt", "o"), 3},
        {"extract watermark missing", extract("marked.mp3", "cover.mp3", "missing.txt", "got.txt"), 3},
        {"extract watermark a folder", extract("marked.mp3", "cover.mp3", "folder.txt", "got.txt"), 3},
        {"extract watermark a link loop", extract("marked.mp3", "cover.mp3", "loop.txt"), 3},
        {"companion missing", extract("no-companion.mp3", "cover.mp3", "note.txt", "got.txt"), 3},
        {"companion cut short", extract("cut-companion.mp3", "cover.mp3", "note.txt", "got.txt"), 3},
        {"companion cut in its header", extract("cut-companion-header.mp3", "cover.mp3", "note.txt"), 3},
        {"companion 8-bit", extract("pcm8-companion.mp3", "cover.mp3", "note.txt", "got.txt"), 3},
        {"companion 24-bit", extract("pcm24-companion.mp3", "cover.mp3", "note.txt", "got.txt"), 3},
        {"companion float", extract("float-companion.mp3", "cover.mp3", "note.txt", "got.txt"), 3},
        {"companion mono, original stereo", extract("mono-companion.mp3", "cover.mp3", "note.txt", "got.txt"),
         3},
        {"companion at another rate", extract("other-rate-companion.mp3", "cover.mp3", "note.txt"), 3},
        // Read through the readers like any companion: it decodes to the unmarked cover, so no echo is found.
        {"companion an MP3 file", extract("mp3-companion.mp3", "cover.mp3", "note.txt", "got.txt"), 4},
        {"companion of the unmarked audio",
         extract("plain-companion.mp3", "cover.mp3", "note.txt", "got.txt"), 4},
        {"embed output folder missing", embed("cover.mp3", "note.txt", "no/such/folder/o"), 5},
        {"embed output a folder", embed("cover.mp3", "note.txt", "out-folder.mp3"), 5},
        // The cover is what the extraction needs: never replaced, with or without the ".mp3" the rule adds.
        {"embed output the cover", embed("cover.mp3", "note.txt", "cover.mp3"), 5, "cover"},
        {"embed output the cover's stem", embed("cover.mp3", "note.txt", "cover"), 5, "cover"},
        {"embed output under a file", embed("cover.mp3", "note.txt", "plain-file/o"), 5},
        {"extract output folder missing", extract("marked.mp3", "cover.mp3", "note.txt", "no/such/got.txt"),
         5},
        {"extract output a folder", extract("marked.mp3", "cover.mp3", "note.txt", "out-folder.mp3"), 5},
        {"extract output under a file", extract("marked.mp3", "cover.mp3", "note.txt", "plain-file/got.txt"),
         5},
        {"decode output folder missing", {"decode", "cover.mp3", "no/such/o.wav"}, 5},
        {"decode output a folder", {"decode", "cover.mp3", "out-folder.mp3"}, 5},
        {"decode output under a file", {"decode", "cover.mp3", "plain-file/o.wav"}, 5},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    runAll(cases);
}

// A cut in the middle of the stream is not an error: the frames before the cut are whole and decode, so
// the file reads as a shorter one (as players treat it). Only a cut before the first whole audio frame
// leaves nothing to read, and that fails (above).
TEST_F(CliBadInput, MidStreamCutReadsAsAShorterFile) {
    const auto cover = bytes("cover.mp3");
    test::writeBytes(path("half.mp3"), head(cover, cover.size() / 2 + 7));
    ManipulasiMP3 mp3;
    auto whole = mp3.BacaMP32(path("cover.mp3"));
    auto half = mp3.BacaMP32(path("half.mp3"));
    ASSERT_TRUE(whole.ok() && half.ok());
    EXPECT_GT(half->size(), whole->size() / 3);
    EXPECT_LT(half->size(), whole->size() * 2 / 3);

    const auto r = test::runProcess({SONAVELL_CLI, "decode", "half.mp3", "half.wav"}, dir_->path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fs::canonical(path("half.mp3")).string() + "\n");  // the decoded path, nothing more
    EXPECT_EQ(fs::file_size(path("half.wav")), half->size() + 44);
    fs::remove(path("half.mp3"));
    fs::remove(path("half.wav"));
}

// A full disk, made real with a small tmpfs: the write fails, and neither the output nor a temporary
// file is left on it (nor a companion whose MP3 could not follow it).
TEST_F(CliBadInput, FullDiskFailsCleanly) {
    const std::size_t wavBytes = bytes("marked.wav").size();
    SmallDisk tiny(path("tiny"), 64 * 1024);
    if (!tiny.refused().empty()) GTEST_SKIP() << tiny.refused();
    // Room for the companion WAVE file and a page more, so that the MP3 after it runs out of space.
    SmallDisk roomForWave(path("room"), (wavBytes / 4096 + 2) * 4096);
    if (!roomForWave.refused().empty()) GTEST_SKIP() << roomForWave.refused();
    SmallDisk full(path("full"), 64 * 1024);
    if (!full.refused().empty()) GTEST_SKIP() << full.refused();
    full.fill("filler");
    // A small earlier pair o.mp3 + o.wav, and room for a new companion beside it but not for the new MP3
    // as well: the failed save must leave the earlier pair as it was, not a new companion beside the old
    // MP3 (which a companion written and renamed first would do, its rename freeing the old one's space).
    const std::size_t wavePages = (wavBytes + 4095) / 4096;
    SmallDisk pair(path("pair"), (wavePages + 4) * 4096);
    if (!pair.refused().empty()) GTEST_SKIP() << pair.refused();
    test::writeBytes(pair.path() / "o.mp3", std::vector<uint8_t>(1000, 'm'));
    test::writeBytes(pair.path() / "o.wav", std::vector<uint8_t>(1000, 'w'));
    runAll({
        {"embed, no room for the companion", embed("cover.mp3", "note.txt", "tiny/o"), 5},
        // The companion and the MP3 are written side by side, so either may be the one that finds no room.
        {"embed, no room for the MP3 after its companion", embed("cover.mp3", "note.txt", "room/o"), 5,
         "room/o."},
        {"decode to a full disk", {"decode", "cover.mp3", "tiny/o.wav"}, 5},
        {"extract to a full disk", extract("marked.mp3", "cover.mp3", "note.txt", "full/got.txt"), 5},
        {"embed over an earlier pair, no room for the MP3", embed("cover.mp3", "note.txt", "pair/o"), 5,
         "pair/o."},
    });
    EXPECT_TRUE(fs::is_empty(tiny.path()));
    EXPECT_TRUE(fs::is_empty(roomForWave.path()));
}

}  // namespace
}  // namespace sonavell
