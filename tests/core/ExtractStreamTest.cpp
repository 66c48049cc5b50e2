// The extraction over pieces of PCM against the whole-buffer detector: the same mark, bits and messages. The
// ExtractStream tests run the decoding thread (the TSan stage runs them); EchoDetector runs none.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "support/TestSupport.h"
#include "watermark/echo/EchoEmbedding.h"
#include "watermark/echo/EchoExtraction.h"
#include "watermark/echo/EchoStream.h"
#include "watermark/echo/EchoTask.h"

using namespace sonavell;
namespace fs = std::filesystem;

namespace {

// Swaps each occurrence of `from` for `to` and goes on searching after the inserted text, so a
// `to` that contains `from` is not replaced again. `from` must not be empty: an empty string is
// found at every position and the loop would not end. The failure test uses it to turn the
// temporary folder's path into {dir}, which makes the messages comparable between runs.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace

// Every way extraction fails, through real files, with the message word for word as the whole-file
// pipeline gave it.
TEST(ExtractStream, FailuresKeepTheirMessages) {
    // The marks, covers and companions below all live in this folder, and their names tie them
    // together: a marked x.mp3 is read through the x.wav beside it.
    test::TempDir dir;
    const int rate = 22050;
    // The sizes in the messages follow from this cover. At 22050 Hz an MP3 frame carries 576
    // samples, which is 1152 bytes in 16-bit mono, so the 47232 bytes it decodes to are 41 frames.
    // Changing the rate, channels or length changes the byte numbers written out in the cases.
    const fs::path cover = test::makeMp3(dir.path(), "cover.mp3", rate, 1, 1.0);
    test::writeBytes(dir / "w.txt", {'h', 'e', 'l', 'l', 'o'});
    // 4000 bytes are 32000 bits, far above the 4258 echo positions that this cover offers at a
    // delay of 11 bytes.
    test::writeBytes(dir / "big.gif", std::vector<uint8_t>(4000, 1));
    // The expected message names junk.wav and not the empty junk.mp3, which shows that the audio
    // comes from the companion.
    test::writeBytes(dir / "junk.wav", std::vector<uint8_t>(300, 7));
    test::writeBytes(dir / "junk.mp3", {});
    {
        ManipulasiMP3 mp3;
        // The setting 500 comes out as 11 bytes at 22050 Hz, which is the "Mark = 11" that the
        // last case expects in the log.
        auto embedded = embedWatermark(mp3, cover, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}, 0.5, 500);
        ASSERT_TRUE(embedded.ok()) << embedded.error();
        // Saving leaves marked.wav beside the MP3. The cases that use marked.mp3 directly depend
        // on that companion, since the test writes no marked.wav itself.
        ASSERT_TRUE(mp3.Save(embedded->pcm, embedded->format, (dir / "marked.mp3").string()).ok());
        const PcmBytes& marked = embedded->pcm;
        auto plain = mp3.BacaMP32(cover);
        ASSERT_TRUE(plain.ok());
        // The bytes are the right ones and only the header's rate is wrong, so the refusal must
        // come from comparing formats and not sizes.
        test::writeWav(dir / "fmt.wav", marked, 44100, 1);
        // 47232 - 200 gives the 47032 bytes in the message; the longer file below gives 47232 +
        // 200 = 47432.
        test::writeWav(dir / "short.wav", PcmBytes(marked.begin(), marked.end() - 200), rate, 1);
        PcmBytes longer = marked;
        longer.insert(longer.end(), 200, 3);
        test::writeWav(dir / "long.wav", longer, rate, 1);
        // A decode of the marked MP3 is 49536 bytes, 43 frames against the cover's 41. The
        // difference in length sends it to the size check, where it must get its own message and
        // not the one for a file cut short.
        test::writeWav(dir / "rebuilt.wav", test::toPcm(test::decodeAll(dir / "marked.mp3")), rate, 1);
        test::writeWav(dir / "plain.wav", *plain, rate, 1);
        // A decode of the marked MP3 cut to the original's length gets past the size check to the detector.
        PcmBytes rebuiltCut = test::toPcm(test::decodeAll(dir / "marked.mp3"));
        // Equal sizes move the refusal from the size check to the detector, so the error kind
        // changes from Input to Watermark.
        rebuiltCut.resize(plain->size());
        test::writeWav(dir / "rebuiltcut.wav", rebuiltCut, rate, 1);
        PcmBytes noisy = *plain;
        // Changes every seventh byte from 1000 on, the cast wrapping 127 to -128. The gap of 7 is
        // none of the delays possible at 22050 Hz, so the differences are real but fit no echo,
        // and the message reports the first of them, byte 1000.
        for (std::size_t i = 1000; i < noisy.size(); i += 7) noisy[i] = static_cast<int8_t>(noisy[i] + 1);
        test::writeWav(dir / "noisy.wav", noisy, rate, 1);
        // Noise of exactly the cover's length: bytes divided by 2 are samples, and samples divided
        // by the rate are seconds. A different length would stop at the size check and leave the
        // detector untested.
        test::writeWav(dir / "other.wav",
                       test::noisePcm(rate, 1, static_cast<double>(plain->size()) / 2 / rate, 0.3, 5), rate,
                       1);
        // The same marked MP3 goes under each name, so these cases differ in nothing but the
        // companion found beside it.
        for (const char* name : {"fmt", "short", "long", "rebuilt", "rebuiltcut", "plain", "other", "noisy"})
            fs::copy_file(dir / "marked.mp3", dir / (std::string(name) + ".mp3"));
    }
    // One failing call and all that it may leave behind. In `console` the part before the first
    // bar is the manipulator's output, then its errors, then the log. "||" means that the call
    // failed before the original's path was printed, and a path there means that it failed later.
    struct Case {
        const char* marked;
        const char* original;
        const char* watermark;
        ErrorKind kind;
        std::string message;
        std::string console;
    } cases[] = {
        {"junk.mp3", "cover.mp3", "w.txt", ErrorKind::ReadAudio,
         "{dir}/junk.wav: not an MPEG audio file (no frame header at byte 0, and no run of frames "
         "in its first 64 KiB)",
         "||"},
        {"marked.mp3", "missing.mp3", "w.txt", ErrorKind::ReadAudio,
         "{dir}/missing.mp3: cannot open (No such file or directory)", "||"},
        {"marked.mp3", "w.txt", "w.txt", ErrorKind::ReadAudio,
         "{dir}/w.txt: not an MPEG audio file (no frame header at byte 0, and no run of frames in "
         "its first 64 KiB)",
         "||"},
        {"fmt.mp3", "cover.mp3", "w.txt", ErrorKind::Input,
         "{dir}/fmt.wav: the companion WAVE file holds PCM_SIGNED 44100.0 Hz, 16 bit, mono, 2 "
         "bytes/frame, little-endian but the original decodes to PCM_SIGNED 22050.0 Hz, 16 bit, "
         "mono, 2 bytes/frame, little-endian",
         "{dir}/cover.mp3\n||"},
        {"short.mp3", "cover.mp3", "w.txt", ErrorKind::Input,
         "{dir}/short.wav: the companion WAVE file holds 47032 bytes of audio but the original "
         "decodes to 47232: it is cut short, belongs to another cover, or was rebuilt from the MP3 "
         "(the byte-echo watermark lives only in the companion WAVE file written beside the marked "
         "MP3 when it was embedded, and a decode of the MP3 does not carry it)",
         "{dir}/cover.mp3\n||"},
        {"long.mp3", "cover.mp3", "w.txt", ErrorKind::Input,
         "{dir}/long.wav: the companion WAVE file holds 47432 bytes of audio but the original "
         "decodes to 47232: it is cut short, belongs to another cover, or was rebuilt from the MP3 "
         "(the byte-echo watermark lives only in the companion WAVE file written beside the marked "
         "MP3 when it was embedded, and a decode of the MP3 does not carry it)",
         "{dir}/cover.mp3\n||"},
        {"rebuilt.mp3", "cover.mp3", "w.txt", ErrorKind::Input,
         "{dir}/rebuilt.wav: the companion WAVE file decodes like a plain decode of the marked MP3, "
         "with no echo pattern in it; the byte-echo watermark lives only in the companion WAVE file "
         "written beside the marked MP3 when it was embedded, and a decode of the MP3 does not "
         "carry it (the companion WAVE file holds 49536 bytes of audio but the original decodes to "
         "47232)",
         "{dir}/cover.mp3\n||"},
        {"marked.mp3", "marked.mp3", "w.txt", ErrorKind::Input,
         "{dir}/marked.mp3: the original decodes like the marked MP3 itself; give the cover MP3 "
         "that the watermark was embedded into (the companion WAVE file holds 47232 bytes of audio "
         "but the original decodes to 49536)",
         "{dir}/marked.mp3\n||"},
        {"rebuiltcut.mp3", "cover.mp3", "w.txt", ErrorKind::Watermark,
         "the marked audio differs from the original at byte 386, at or before byte 386 where the "
         "original's sound starts; the embedding never changes those bytes, so the marked audio is "
         "not this original with an echo: no watermark found",
         "{dir}/cover.mp3\n||"},
        {"plain.mp3", "cover.mp3", "w.txt", ErrorKind::Watermark,
         "the marked audio does not differ from the original after byte 386: no echo found",
         "{dir}/cover.mp3\n||"},
        {"noisy.mp3", "cover.mp3", "w.txt", ErrorKind::Watermark,
         "the differences between the marked and the original audio (from byte 1000) are not an "
         "echo that the embedding writes at 22050 Hz (a delay of 11, 13, 15, 17, 19 or 22 bytes, "
         "amplitude 0.3, 0.5 or 0.8, 40 bits): no watermark found",
         "{dir}/cover.mp3\n||"},
        {"other.mp3", "cover.mp3", "w.txt", ErrorKind::Watermark,
         "the marked audio differs from the original at byte 0, at or before byte 386 where the "
         "original's sound starts; the embedding never changes those bytes, so the marked audio is "
         "not this original with an echo: no watermark found",
         "{dir}/cover.mp3\n||"},
        {"marked.mp3", "cover.mp3", "none.gif", ErrorKind::Input,
         "{dir}/none.gif: cannot open (No such file or directory)", "{dir}/cover.mp3\n||"},
        {"marked.mp3", "cover.mp3", "big.gif", ErrorKind::Watermark,
         "the watermark has 32000 bits but the audio holds at most 4258 with an echo of 11 bytes",
         "{dir}/cover.mp3\n||Mark = 11\n"},
    };
    // Pieces of 3 bytes split the 16-bit samples and put piece borders at many offsets; the
    // default size is what callers get. A failure must read the same in both.
    for (const std::size_t piece : {std::size_t{3}, ExtractOptions{}.pieceBytes})
        for (const auto& c : cases) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            // Fresh recorders for each case, because the comparison covers the whole text and
            // leftovers of an earlier case would count.
            test::RecordedConsole log;
            test::RecordedConsole console;
            ManipulasiMP3 mp3(&console);
            auto r = extractWatermark(mp3, dir / c.marked, dir / c.original, dir / c.watermark, &log,
                                      ExtractOptions{piece});
            ASSERT_FALSE(r.ok()) << c.marked << " " << c.original;
            EXPECT_EQ(r.kind(), c.kind) << c.marked << " " << c.original;
            EXPECT_EQ(replaceAll(r.error(), dir.path().string(), "{dir}"), c.message);
            // The manipulator's console and the log: "out|err|log".
            std::string lines;
            // Joins both recorded lists with their bars into one string, so a line printed to the
            // wrong place fails as surely as a missing one.
            for (const auto& l : console.out) lines += l + "\n";
            lines += "|";
            for (const auto& l : console.err) lines += l + "\n";
            EXPECT_EQ(replaceAll(lines + "|" + log.text(), dir.path().string(), "{dir}"), c.console)
                << c.marked << " " << c.original;
        }
}

namespace {

// The whole-buffer detector as it was before the streaming one: the reference for its results and messages.
namespace reference {

// Puts commas between the values and "or" before the last: 11, 13 and 15 become "11, 13 or 15".
// One value stands alone and an empty list gives an empty text.
std::string listOf(const std::vector<int>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i == 0 ? "" : i + 1 == v.size() ? " or " : ", ") + std::to_string(v[i]);
    return out;
}

// W is the marked audio, O the original and n the number of bits wanted. The order of the checks
// is part of the reference: an input that breaks several rules gets the message of the first one.
// The steps are to find where the sound starts, find the delay that explains the differences,
// check the room, and read the bits.
Result<Detection> Ekstraksi(std::span<const int8_t> W, std::span<const int8_t> O, std::int64_t n, double rate,
                            std::ostream& log) {
    const auto num = [](auto v) { return std::to_string(v); };
    if (n < 0) return fail("the number of watermark bits is negative (" + num(n) + ")");
    const std::size_t lw = W.size(), lo = O.size(), end = std::min(lw, lo);
    // s is the first non-zero byte of the original and the origin of the echo lattice, so later
    // positions are counted as s plus a multiple of the delay.
    std::size_t s = 0;
    while (s < lo && O[s] == 0) ++s;
    if (s == lo) return fail("the original audio has no non-zero byte, so there is no start position");
    // Walks the differences after s and returns the first distance of at most kMaxMark between one
    // and the one before. s itself counts as the first predecessor, so a single difference at s +
    // 11 already gives 11. `found` counts the differences passed, which lets the caller tell "no
    // difference" from "differences too far apart".
    const auto firstGapFrom = [&](std::size_t& found) {  // 0 when none
        std::size_t k = s;
        for (std::size_t j = s + 1; j < end; ++j) {
            if (W[j] == O[j]) continue;
            ++found;
            if (j - k <= static_cast<std::size_t>(kMaxMark)) return j - k;
            k = j;
        }
        return std::size_t{0};
    };
    // With no bits to read the gap alone decides, and the echo checks below are skipped. Marked
    // audio that ends at or before s succeeds here with mark 0, while with n above 0 the same
    // audio is refused.
    if (n == 0) {
        std::size_t found = 0;
        const std::size_t m = lw <= s ? 0 : firstGapFrom(found);
        if (lw > s && m == 0) {
            return fail(found == 0
                            ? "the marked audio does not differ from the original after byte " + num(s) +
                                  ": no echo found"
                            : "no two differences between the marked and the original audio lie within " +
                                  num(kMaxMark) + " bytes of each other: no echo found");
        }
        log << "Mark = " << m << std::endl;
        Detection det;
        det.mark = static_cast<int>(m);
        return det;
    }
    if (lw <= s) {
        return fail("the marked audio (" + num(lw) +
                    " bytes) ends before the first non-zero byte of the original (byte " + num(s) + ")");
    }
    // The check includes s itself, because the first echo lands a whole delay later. The bound by
    // `end` keeps a short marked stream from being read past its end.
    for (std::size_t i = 0; i < std::min(s + 1, end); ++i) {
        if (W[i] != O[i]) {
            return fail("the marked audio differs from the original at byte " + num(i) +
                        ", at or before byte " + num(s) +
                        " where the original's sound starts; the embedding never changes those bytes, so " +
                        "the marked audio is not this original with an echo: no watermark found");
        }
    }
    const std::vector<int> delays = sliderDelays(rate);
    std::ostringstream rateText;
    rateText << rate;
    // At a very low rate each delay rounds down to less than a byte. The second trial of the piece
    // test, at 100 Hz, comes here.
    if (delays.empty())
        return fail("the original's sample rate (" + rateText.str() +
                    " Hz) gives no echo delay of a byte or more");
    std::size_t found = 0;
    const std::size_t firstGap = firstGapFrom(found);
    // `first` goes into the message and `last` limits the echo check: lattice points after the
    // last difference are not examined.
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = s + 1; i < end; ++i) {
        if (W[i] == O[i]) continue;
        if (count++ == 0) first = i;
        last = i;
    }
    if (count == 0)
        return fail("the marked audio does not differ from the original after byte " + num(s) +
                    ": no echo found");
    std::vector<int> explaining;
    // A delay must pass two tests. Each difference has to lie on its lattice, s plus a multiple of
    // d, and a single amplitude has to account for the bytes from s up to the last difference.
    for (const int delay : delays) {
        const auto d = static_cast<std::size_t>(delay);
        bool onLattice = true;
        for (std::size_t i = s + 1; i < end; ++i) onLattice = onLattice && (W[i] == O[i] || (i - s) % d == 0);
        bool explains = false;
        for (const double alpha : kAlphaPresets) {
            bool all = true;
            std::int64_t used = 0;
            // Each lattice byte is checked against the original byte one delay earlier. A zero
            // there carries no bit, so the byte must be unchanged and no bit is used up. A
            // non-zero one uses one of the n bits, and the marked byte must equal the echo for bit
            // 0 or for bit 1. More than n carriers before the last difference rule the delay out.
            for (std::size_t p = s; all && p + d <= last; p += d) {
                const std::size_t q = p + d;
                all = O[p] == 0 ? W[q] == O[q]
                                : ++used <= n &&
                                      (W[q] == echoByte(O[p], 0, alpha) || W[q] == echoByte(O[p], 1, alpha));
            }
            explains = explains || all;
        }
        if (onLattice && explains) explaining.push_back(delay);
    }
    // The first gap wins whenever it is among the explaining delays, even if others explain the
    // differences too. Without it exactly one delay must remain; none and several are separate
    // refusals.
    const bool keepFirstGap =
        std::find(explaining.begin(), explaining.end(), static_cast<int>(firstGap)) != explaining.end();
    if (!keepFirstGap && explaining.size() != 1) {
        if (explaining.empty()) {
            return fail("the differences between the marked and the original audio (from byte " + num(first) +
                        ") are not an echo that the embedding writes at " + rateText.str() +
                        " Hz (a delay of " + listOf(delays) + " bytes, amplitude 0.3, 0.5 or 0.8, " + num(n) +
                        " bits): no watermark found");
        }
        return fail(
            "the differences between the marked and the original audio fit the echo of more than one delay "
            "(" +
            listOf(explaining) + " bytes), so the bits cannot be read without guessing: no watermark read");
    }
    const std::size_t mark = keepFirstGap ? firstGap : static_cast<std::size_t>(explaining.front());
    log << "Mark = " << mark << std::endl;
    // Counts the lattice bytes inside the marked audio. With lw = 200, s = 0 and mark = 24 it is
    // 175 / 24 + 1 = 8, the bytes 24 to 192. The condition guards the unsigned subtraction, which
    // would wrap on a short stream.
    const std::size_t inMarked = lw > s + mark ? (lw - s - mark - 1) / mark + 1 : 0;
    const std::size_t positions = std::min(inMarked, (lo - s - 1) / mark + 1);
    // The cast is sound because negative and zero n have returned by now. For the test's cover,
    // 47232 bytes with s = 386 and mark 11 give 46834 / 11 + 1 = 4258, the number in the failure
    // message.
    if (static_cast<std::uint64_t>(n) > positions) {
        return fail("the watermark has " + num(n) + " bits but the audio holds at most " + num(positions) +
                    " with an echo of " + num(mark) + " bytes");
    }
    Detection det;
    det.mark = static_cast<int>(mark);
    std::size_t p = s + mark;
    // i moves on only when a bit is read, while p moves on each turn. Zero carriers are passed
    // over, so a watermark that met the limit above can still run off the end, and the message
    // says which stream ended.
    for (std::int64_t i = 0; i < n; p += mark) {
        if (p - mark >= lo || p >= lw) {
            return fail("reading bit " + num(i + 1) + " of " + num(n) + " goes past the end of the " +
                        (p - mark >= lo ? "original" : "marked") + " audio");
        }
        const int a = O[p - mark], b = W[p];
        if (a == 0) continue;
        // The bit is 1 when the marked byte has the opposite sign to its carrier: 9 followed by -4
        // reads 1, and 9 followed by 4 reads 0. A zero byte has no sign and reads as 0.
        det.bits.push_back(b != 0 && (b < 0) != (a < 0) ? 1 : 0);
        ++i;
    }
    return det;
}

}  // namespace reference

// Flattens a result into one string, so a single comparison covers mark, bits and log, or the
// error text. The log takes part for successful results.
std::string described(const Result<Detection>& r, const std::string& log) {
    if (!r) return "error: " + r.error();
    std::string bits;
    for (const int b : r->bits) bits += static_cast<char>('0' + b);
    return "mark " + std::to_string(r->mark) + ", bits " + bits + ", log " + log;
}

}  // namespace

// Streams made by the embedding on covers with quiet stretches and small bytes (so lattice points show no
// change), then often spoiled: a byte changed, a stream cut, another bit count. Fed whole and in pieces of
// many sizes, and with the two streams in pieces of different sizes, the detector gives the reference's
// result and message every time.
TEST(EchoDetector, InPiecesGivesTheReferenceResult) {
    // The fixed seed makes each run draw the same trials, so a trial number in a failure can be
    // reproduced. Adding or removing a draw shifts the trials after it and may change which
    // outcomes are reached.
    std::mt19937 rng(16);
    const double rates[] = {8000, 11025, 22050, 44100, 48000};
    std::map<std::string, int> outcomes;
    for (int trial = 0; trial < 1500; ++trial) {
        // The first two trials have fixed rates: 48000 Hz for the hand-made ambiguous case and 100
        // Hz for the case without any delay. Random draws cover the rest.
        const double rate = trial == 0 ? 48000 : trial == 1 ? 100 : rates[rng() % 5];
        const std::vector<int> delays = sliderDelays(rate);
        const int d = delays.empty() ? 1 : delays[rng() % delays.size()];
        std::vector<int8_t> O(200 + rng() % 3000);
        // Up to 299 leading zeros against a length that starts at 200, so now and then the cover
        // is silent throughout and has no start position.
        const std::size_t quiet = rng() % 300;
        for (std::size_t i = quiet; i < O.size(); ++i) {
            const int r = static_cast<int>(rng() % 16);
            // 5 in 16 bytes are zero and carry no bit, 6 in 16 lie from -3 to 3, where an echo can
            // round to no change, and the rest range from -127 to 127.
            O[i] = static_cast<int8_t>(r < 5    ? 0
                                       : r < 11 ? static_cast<int>(rng() % 7) - 3
                                                : static_cast<int>(rng() % 255) - 127);
        }
        std::vector<int> bits(rng() % 4 == 0 ? rng() % 12 : 8 * (1 + rng() % 6));
        for (int& b : bits) b = static_cast<int>(rng() % 2);
        std::vector<int8_t> W = O;
        (void)KykDiBuku(W, bits, kAlphaPresets[rng() % 3], d);  // may not fit: W stays O
        std::int64_t n = static_cast<std::int64_t>(bits.size());
        if (trial == 0) {
            // One difference that the echoes of 24 (alpha 0.5) and 48 bytes (alpha 0.3) both write.
            O.assign(200, 9);
            O[0] = 4, O[24] = 2, O[48] = 1, O[72] = -1, O[96] = 5;
            W = O;
            W[96] = 0;
            n = 8;
        }
        // The values 6 to 9 leave the streams as embedded, about four trials in ten. Trial 0 takes
        // that path by force, since spoiling it would lose the ambiguity.
        switch (trial == 0 ? 9 : rng() % 10) {
            case 0:
                // The mask is from 1 to 100 and so not zero, which means that the byte really
                // changes.
                W[rng() % W.size()] ^= static_cast<int8_t>(1 + rng() % 100);
                break;
            case 1:
                W.resize(rng() % W.size());
                break;
            case 2:
                O.resize(rng() % O.size());
                break;
            case 3:
                W.insert(W.end(), 1 + rng() % 80, static_cast<int8_t>(rng()));
                break;
            case 4:
                // Gives -4 to 35, which reaches the refusal of negative counts as well as counts
                // that differ from what was embedded.
                n = static_cast<std::int64_t>(rng() % 40) - 4;
                break;
            case 5:
                // 1 << 20 bits exceed the positions in a cover of at most 3199 bytes; 0 takes the
                // branch that reads the mark alone.
                n = rng() % 2 ? 1 << 20 : 0;
                break;
            default:
                break;
        }
        std::ostringstream refLog;
        const std::string expected = described(reference::Ekstraksi(W, O, n, rate, refLog), refLog.str());
        std::string kind = expected;
        // Removing the digits makes messages that differ only in numbers count as one outcome, and
        // all successful reads too, since their bits are digits. The cut at 75 characters drops
        // the lists of delays, whose length varies, but keeps the messages apart.
        kind.erase(std::remove_if(kind.begin(), kind.end(), [](char ch) { return std::isdigit(ch) != 0; }),
                   kind.end());
        ++outcomes[kind.substr(0, 75)];

        // The sizes put borders beside each other and beside the delay: d - 1 against d, a large
        // piece against single bytes, and everything in one call. The term (d == 1) keeps the
        // first size from becoming 0, with which the feeding loop would not advance.
        const std::size_t pieces[][2] = {
            {1, 1},
            {3, 3},
            {static_cast<std::size_t>(d) - 1 + (d == 1), static_cast<std::size_t>(d)},
            {64, 64},
            {5, 17},
            {4096, 1},
            {W.size() + O.size() + 1, W.size() + O.size() + 1}};
        for (const auto& [pw, po] : pieces) {
            EchoDetector detector(n, rate);
            // Each turn covers a window as wide as the larger piece, the marked stream first, so
            // that stream runs ahead by up to a window. With 5 and 17 the marked bytes come as 5,
            // 5, 5 and 2, then the original's 17. A stream that has ended gets no more calls.
            for (std::size_t at = 0; at < std::max(W.size(), O.size()); at += std::max(pw, po)) {
                // The marked stream in pieces of pw, the original of po, both up to the same position.
                const std::size_t upTo = at + std::max(pw, po);
                for (std::size_t w = at; w < std::min(upTo, W.size()); w += pw)
                    detector.feed(
                        std::span<const int8_t>(W).subspan(w, std::min({pw, upTo - w, W.size() - w})), {});
                for (std::size_t o = at; o < std::min(upTo, O.size()); o += po)
                    detector.feed(
                        {}, std::span<const int8_t>(O).subspan(o, std::min({po, upTo - o, O.size() - o})));
            }
            std::ostringstream log;
            // The result is compared after finish, when both lengths are known. The assertion
            // stops at the first mismatch, whose trial and sizes are enough to repeat it.
            ASSERT_EQ(described(detector.finish(&log), log.str()), expected)
                << "trial " << trial << ", pieces " << pw << "/" << po;
        }
    }
    // The cases reach every outcome of the rule (the two ends of a bit read counted apart).
    EXPECT_EQ(outcomes.size(), 13u);
}

namespace {

// The two files of one marked cover, with d as the delay in bytes that the embedding reported; the
// tests compare the extracted mark with it.
struct Marked {
    fs::path cover, marked;
    int d = 0;
};

// A generated cover with a quiet start, marked by the streaming embed with `payload` in wm.txt.
Marked makeMarked(const test::TempDir& dir, int rate, int channels, double seconds,
                  const std::string& payload, double alpha, int delay) {
    // The names hold just the rate and channels, so two calls with the same pair in one folder
    // would overwrite each other's files.
    const std::string tag = std::to_string(rate) + "-" + std::to_string(channels);
    // Noise of about two sample steps for 0.05 s, ahead of the sine. The start position then falls
    // among very small bytes, where echoes are weakest.
    PcmBytes pcm = test::noisePcm(rate, channels, 0.05, 2.0 / 32768, static_cast<uint32_t>(rate));
    const PcmBytes sound = test::sinePcm(rate, channels, seconds, 330.0, 0.3);
    pcm.insert(pcm.end(), sound.begin(), sound.end());
    Marked m;
    m.cover = dir / ("cover-" + tag + ".mp3");
    m.marked = dir / ("marked-" + tag + ".mp3");
    test::writeMp3(m.cover, pcm, rate, channels);
    ManipulasiMP3 mp3;
    auto embedded = embedWatermarkToFile(mp3, m.cover, std::vector<uint8_t>(payload.begin(), payload.end()),
                                         alpha, delay, m.marked.string());
    // A throw, because the fatal assertions of GoogleTest return without a value and cannot be
    // used in a function that returns one.
    if (!embedded) throw std::runtime_error(embedded.error());
    m.d = embedded->delay.d;
    return m;
}

}  // namespace

// Through real files, in pieces of a few bytes, of an odd size and of the default size: the same mark,
// bytes, verdict and console as the whole-buffer detector on the whole streams.
TEST(ExtractStream, PiecesGiveTheWholeStreamsResult) {
    test::TempDir dir;
    const std::string text = "streaming, piece by piece";
    test::writeBytes(dir / "w.txt", {text.begin(), text.end()});
    struct Case {
        int rate, channels, delay;
        double alpha;
    } cases[] = {{8000, 1, 500, 0.3}, {22050, 2, 700, 0.5}, {44100, 2, 1000, 0.8}, {48000, 1, 600, 0.3}};
    for (const auto& c : cases) {
        const Marked m = makeMarked(dir, c.rate, c.channels, 0.4, text, c.alpha, c.delay);
        const std::string what = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch";
        std::ostringstream wholeLog;
        ManipulasiMP3 mp3;
        auto w = mp3.BacaMP3(m.marked);
        auto o = mp3.BacaMP32(m.cover);
        ASSERT_TRUE(w.ok() && o.ok()) << what;
        // This is the library's whole-buffer function, not the one in `reference` above. The 25
        // characters of the text are asked for as 200 bits.
        auto whole =
            Ekstraksi(*w, *o, 8 * static_cast<std::int64_t>(text.size()), c.rate, kAlphaPresets, &wholeLog);
        ASSERT_TRUE(whole.ok()) << what << ": " << whole.error();
        // Checks the yardstick first: if the whole-buffer read were off, agreement with it would
        // prove nothing.
        ASSERT_EQ(whole->mark, m.d) << what;
        for (const std::size_t piece : {std::size_t{3}, std::size_t{4097}, ExtractOptions{}.pieceBytes}) {
            test::RecordedConsole log;
            test::RecordedConsole console;
            ManipulasiMP3 reader(&console);
            auto got =
                extractWatermark(reader, m.marked, m.cover, dir / "w.txt", &log, ExtractOptions{piece});
            ASSERT_TRUE(got.ok()) << what << ", pieces of " << piece << ": " << got.error();
            EXPECT_EQ(got->mark, whole->mark) << what << ", pieces of " << piece;
            EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), text)
                << what << ", pieces of " << piece;
            EXPECT_TRUE(got->verdict.matches()) << what;
            EXPECT_EQ(log.text(), wholeLog.str()) << what;
            // Just the original's path is printed, in canonical form, whatever the piece size. The
            // reader must also end up with the same audio format as after the whole-file reads.
            EXPECT_EQ(console.out, std::vector<std::string>{fs::canonical(m.cover).string()}) << what;
            EXPECT_TRUE(console.err.empty()) << what;
            EXPECT_EQ(reader.getAudioFormat(), mp3.getAudioFormat()) << what;
        }
    }
}

// Minutes of audio and a watermark that fills a good part of it: exact, and the same as on the whole streams.
TEST(ExtractStream, LongFileMatches) {
    test::TempDir dir;
    std::string text;
    // Adds whole lines until 20000 bytes are reached, so the text holds a little more than 160000
    // bits. The line numbers make a shifted or repeated stretch visible.
    for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + " of a long watermark\n";
    test::writeBytes(dir / "w.txt", {text.begin(), text.end()});
    // 180 s of 16-bit stereo at 11025 Hz are 7938000 bytes before the quiet start is added, so the
    // default pieces must carry the detector's state over many borders.
    const Marked m = makeMarked(dir, 11025, 2, 180.0, text, 0.5, 800);
    test::RecordedConsole log;
    ManipulasiMP3 mp3;
    auto got = extractWatermark(mp3, m.marked, m.cover, dir / "w.txt", &log);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->mark, m.d);
    EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), text);
    EXPECT_TRUE(got->verdict.matches());
    EXPECT_EQ(log.text(), "Mark = " + std::to_string(m.d) + "\n");
}

// A cancel stops the extraction (and the decoding thread) with the cancel as the answer.
TEST(ExtractStream, CancelStops) {
    test::TempDir dir;
    test::writeBytes(dir / "w.txt", {'h', 'i'});
    const Marked m = makeMarked(dir, 22050, 1, 2.0, "hi", 0.5, 500);
    // The flag is set before the call, so the outcome does not hang on how fast the decoding runs.
    std::atomic<bool> cancel{true};
    ManipulasiMP3 mp3;
    auto r = extractWatermark(mp3, m.marked, m.cover, dir / "w.txt", nullptr, ExtractOptions{1024},
                              TaskControl{{}, &cancel});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.kind(), ErrorKind::Cancelled);
}
