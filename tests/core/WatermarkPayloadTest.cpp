/*
 * Checks the helpers that carry a watermark from a file to its payload and from a result back to
 * disk. On the way in, file bytes pass the text limit of 10000 characters and the capacity of one
 * byte per 400 bytes of cover before they become bits. On the way out, texts and images are
 * written so that a file the run did not write stays as it is unless the caller allows its
 * replacement. That rule needs a memory of earlier writes, so the order of calls within those
 * tests matters. The tests that touch the disk work in temporary folders of their own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "watermark/shared/WatermarkPayload.h"

using namespace sonavell;
namespace fs = std::filesystem;

namespace {
// Goes by the string's length, and a char above 127 becomes the same byte value: '\xE9' gives
// 0xE9.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

// The cut flag means that the count reached 10000, not that bytes were lost. In the line-feed case
// 5000 + 5000 characters are counted and the line feed between them is free, so 10001 bytes stay
// and the final "\nc" goes.
TEST(WatermarkPayload, TextLimitCountsEverythingButLineFeeds) {
    const std::string a5000(5000, 'a');
    const std::string b5000(5000, 'b');
    std::string crlf;  // 4999 lines: 9998 counted characters
    // One more line would bring the count to 10000 and raise the flag, although the text would
    // still be whole.
    for (int i = 0; i < 4999; ++i) crlf += "x\r\n";
    struct Case {
        const char* what;
        std::string file;
        std::string text;
        bool cut;
    } cases[] = {
        {"short", "Hi", "Hi", false},
        {"9999 characters", std::string(9999, 'x'), std::string(9999, 'x'), false},
        {"exactly 10000: kept whole, still the alert", std::string(10000, 'x'), std::string(10000, 'x'),
         true},
        {"12000 without line feeds", std::string(12000, 'x'), std::string(10000, 'x'), true},
        {"line feeds before the limit stay and do not count", a5000 + "\n" + b5000 + "\nc",
         a5000 + "\n" + b5000, true},
        {"carriage returns count", std::string(6000, '\r') + std::string(5000, 'y'),
         std::string(6000, '\r') + std::string(4000, 'y'), true},
        {"CRLF lines: only the CRs count", crlf, crlf, false},
        {"bytes above 127 are one character each", "caf\xE9\xFF\x80", "caf\xE9\xFF\x80", false},
        {"empty", "", "", false},
    };
    for (const auto& c : cases) {
        const LoadedText t = loadTextWatermark(bytesOf(c.file));
        EXPECT_EQ(t.bytes, c.text) << c.what;
        EXPECT_EQ(t.cut, c.cut) << c.what;
    }
}

// A UTF-8 text of `n` characters mixing one-, two- and three-byte code points (a, é, ©, —).
static std::string utf8Text(int n) {
    // Five units take 1 + 2 + 2 + 3 + 1 = 9 bytes, so 9800 characters are 17640 bytes. Unit i
    // depends on i alone, which makes a shorter text an exact prefix of a longer one.
    const char* units[] = {"a", "\xC3\xA9", "\xC2\xA9", "\xE2\x80\x94", "b"};
    std::string s;
    for (int i = 0; i < n; ++i) s += units[i % 5];
    return s;
}

TEST(WatermarkPayload, Utf8TextIsCountedAndCutByCharacters) {
    // 9800 characters in about 13000 bytes: under the limit, kept whole.
    const std::string short8 = utf8Text(9800);
    // Makes sure the text is well over 10000 bytes, so that a count of bytes instead of characters
    // would cut it and fail the next checks.
    ASSERT_GT(short8.size(), 12000u);
    LoadedText t = loadTextWatermark(bytesOf(short8));
    EXPECT_FALSE(t.cut);
    EXPECT_EQ(t.bytes, short8);

    // 12000 characters: the first 10000 whole characters, exactly the file's first bytes.
    const std::string long8 = utf8Text(12000);
    t = loadTextWatermark(bytesOf(long8));
    EXPECT_TRUE(t.cut);
    EXPECT_EQ(t.bytes, utf8Text(10000));
    EXPECT_TRUE(isValidUtf8(bytesOf(t.bytes)));

    // The 10000th character a three-byte one: kept whole.
    const std::string dashLast = std::string(9999, 'x') + "\xE2\x80\x94" + "yz";
    t = loadTextWatermark(bytesOf(dashLast));
    EXPECT_TRUE(t.cut);
    // The result is 9999 + 3 = 10002 bytes long; a cut at byte 10000 would split the dash and
    // leave invalid UTF-8.
    EXPECT_EQ(t.bytes, std::string(9999, 'x') + "\xE2\x80\x94");

    // Not UTF-8 (a Latin-1 byte among them): one byte, one character, as before.
    const std::string latin = std::string(9000, '\xE9') + std::string(2000, 'a');
    // 0xE9 opens a three-byte sequence but another 0xE9 follows, so the text is not UTF-8 and
    // counts by bytes: 11000 become 9000 + 1000.
    t = loadTextWatermark(bytesOf(latin));
    EXPECT_TRUE(t.cut);
    EXPECT_EQ(t.bytes.size(), 10000u);

    // The payload embedded is the cut file's bytes exactly.
    test::TempDir dir;
    test::writeBytes(dir / "long.txt", bytesOf(long8));
    // The second argument is the cover's size. It gives a capacity of 100000 bytes, far above the
    // 18000 that remain, so only the text limit acts here.
    auto p = loadPayload(dir / "long.txt", 400LL * 100000);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_TRUE(p->cut);
    EXPECT_EQ(p->bytes, bytesOf(utf8Text(10000)));
}

TEST(WatermarkPayload, BitsAreEightPerByteMostSignificantFirst) {
    // 'H' is 0x48, or 01001000, and would read 00010010 from the other end, so this line settles
    // the order. 0xA5 reads the same both ways and covers a byte above 127.
    EXPECT_EQ(payloadBits(bytesOf("Hi")), (std::vector<int>{0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(payloadBits({0xA5}), (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
    EXPECT_TRUE(payloadBits({}).empty());
}

TEST(WatermarkPayload, CapacityIsFileSizeOver400) {
    EXPECT_EQ(watermarkCapacity(400000), 1000);
    // The division rounds down, so a cover under 400 bytes holds nothing.
    EXPECT_EQ(watermarkCapacity(399), 0);
    EXPECT_EQ(watermarkCapacity(5'000'000'000LL), 12'500'000);  // no 32-bit overflow
}

// A name without a dot is its own extension, a trailing dot gives an empty one, and the case of
// the letters is kept.
TEST(WatermarkPayload, ExtensionIsAfterTheLastDot) {
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {{"note.txt", "txt"},  {"NOTE.TXT", "TXT"}, {"logo.tar.gif", "gif"},
                 {"README", "README"}, {"trailing.", ""},   {".hidden", "hidden"}};
    for (const auto& c : cases) EXPECT_EQ(extensionOf(c.name), c.ext) << c.name;
}

TEST(WatermarkPayload, FilesAreReadWholeAndTextWrittenByteForByte) {
    test::TempDir dir;
    std::vector<uint8_t> content(70000);
    // The cast wraps at 256, so the content runs through every byte value, zero included, and a
    // misplaced block that is not a multiple of 256 bytes shows up.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    test::writeBytes(dir / "w.gif", content);
    auto read = readWholeFile(dir / "w.gif");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, content);

    EXPECT_FALSE(readWholeFile(dir / "missing.gif").ok());
    auto folder = readWholeFile(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find("folder"), std::string::npos) << folder.error();

    test::writeBytes(dir / "long.txt", std::vector<uint8_t>(10005, 'z'));
    auto text = loadTextWatermarkFile(dir / "long.txt");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->bytes.size(), 10000u);
    EXPECT_TRUE(text->cut);

    // The literal is split because a hex escape takes every hex digit that follows: "\xDFe" would
    // be read as one escape too large for a char.
    const std::string latin1 =
        "Gr\xFC\xDF"
        "e\r\nzw\xE9i";
    // The first text has 26 bytes and the second 11, so a write that did not shorten the file
    // would leave a tail. The second write needs no permission because this run made the file.
    ASSERT_TRUE(writeWatermarkTxt("old content that is longer", dir / "watermark.txt").ok());
    ASSERT_TRUE(writeWatermarkTxt(latin1, dir / "watermark.txt").ok());
    EXPECT_EQ(test::readBytes(dir / "watermark.txt"), bytesOf(latin1));
    EXPECT_FALSE(writeWatermarkTxt(latin1, dir / "no-such-folder" / "watermark.txt").ok());
    // Nothing but the file itself is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The three are w.gif, long.txt and watermark.txt; a temporary left by a write, failed or not,
    // would be a fourth.
    EXPECT_EQ(entries, 3);
}

TEST(WatermarkPayload, WatermarkTxtReplacesOnlyWhatThisRunWrote) {
    test::TempDir dir;
    const fs::path txt = dir / "watermark.txt";
    // A refusal has to carry all of this: the output kind, EEXIST as its code and the reason in
    // words. Any other failure makes the lambda return false.
    const auto refused = [&](const std::string& text) {
        const Status s = writeWatermarkTxt(text, txt);
        return !s && s.kind() == ErrorKind::Output && s.failure().code == EEXIST &&
               s.error().find("not written by this run") != std::string::npos;
    };
    // The user's own file: refused and untouched, unless it holds this very text or the user said yes.
    test::writeBytes(txt, bytesOf("my notes"));
    // Asks beforehand whether a write would hit someone else's file, and gives the same answer
    // that the write then acts on.
    EXPECT_TRUE(replacesForeignFile(txt));
    EXPECT_TRUE(refused("Hi"));
    EXPECT_EQ(test::readBytes(txt), bytesOf("my notes"));
    EXPECT_TRUE(writeWatermarkTxt("my notes", txt).ok());
    EXPECT_EQ(test::readBytes(txt), bytesOf("my notes"));
    // The forced write also makes the file this run's own, which is why the next plain write
    // succeeds.
    ASSERT_TRUE(writeWatermarkTxt("Hi", txt, ReplaceForeign::yes).ok());
    EXPECT_EQ(test::readBytes(txt), bytesOf("Hi"));
    // Written here: replaced freely from now on.
    EXPECT_FALSE(replacesForeignFile(txt));
    ASSERT_TRUE(writeWatermarkTxt("Hello", txt).ok());
    EXPECT_EQ(test::readBytes(txt), bytesOf("Hello"));
    // Until someone else changes it.
    test::writeBytes(txt, bytesOf("edited by hand"));
    // Having written the name once is not enough: the right to replace it ends when the content is
    // no longer what this run wrote.
    EXPECT_TRUE(refused("Hi"));
    EXPECT_EQ(test::readBytes(txt), bytesOf("edited by hand"));

    // A link of that name is nobody's copy: the file it leads to stays as it is.
    test::TempDir other;
    test::writeBytes(other / "target.txt", bytesOf("keep"));
    const fs::path linked = other / "watermark.txt";
    fs::create_symlink(other / "target.txt", linked);
    EXPECT_FALSE(writeWatermarkTxt("Hi", linked).ok());
    EXPECT_EQ(test::readBytes(other / "target.txt"), bytesOf("keep"));
    // Writing through the link would change the target and renaming over it would remove the link;
    // together the two checks rule out both.
    EXPECT_TRUE(fs::is_symlink(linked));

    // A name that is free is simply written, and a failure says why with its errno.
    const Status missing = writeWatermarkTxt("Hi", dir / "no-such-folder" / "watermark.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().code, ENOENT) << missing.error();
}

// A number is free only when nothing at all has that name. The first image takes 1, the second
// passes the file at 2 and takes 3, and the third passes the folder at 4 and takes 5.
TEST(WatermarkPayload, ExtractedImagesTakeTheFirstFreeNumber) {
    test::TempDir dir;
    const std::vector<uint8_t> gif = bytesOf("GIF89a...");
    // The user's watermark2.gif and a folder named watermark4.gif are passed over, never replaced.
    test::writeBytes(dir / "watermark2.gif", bytesOf("mine"));
    fs::create_directory(dir / "watermark4.gif");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto written = writeExtractedImage(gif, dir.path());
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(test::readBytes(*written), gif);
        EXPECT_TRUE(writtenByThisRun(*written));
        names.push_back(written->filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"watermark1.gif", "watermark3.gif", "watermark5.gif"}));
    EXPECT_EQ(test::readBytes(dir / "watermark2.gif"), bytesOf("mine"));
    EXPECT_TRUE(fs::is_directory(dir / "watermark4.gif"));

    // Runs at once never share a number.
    test::TempDir race;
    constexpr int kRuns = 8;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed; the names are read after all have joined.
    std::vector<std::string> got(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.emplace_back([&, i] {
            // Each run writes its own letter and length, 100 to 107 bytes, so reading the file
            // back reveals one that another run has overwritten.
            const std::vector<uint8_t> own(100 + i, static_cast<uint8_t>('a' + i));
            if (auto w = writeExtractedImage(own, race.path()); w && test::readBytes(*w) == own)
                got[static_cast<std::size_t>(i)] = w->filename().string();
        });
    for (auto& t : runs) t.join();
    const std::set<std::string> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kRuns));
    // A run that failed or read back other bytes leaves its name empty. Seven names and one empty
    // string would still make eight distinct entries, so the size alone does not prove success.
    EXPECT_FALSE(distinct.contains(""));

    const auto nowhere = writeExtractedImage(gif, dir / "gone");
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.failure().code, ENOENT) << nowhere.error();
}

// Only the last part of the path counts, and its extension must be exactly "txt". "a.txt/b" is
// therefore an image, while a file named just "txt" is a text, its whole name being the extension.
TEST(WatermarkPayload, KindIsTextOnlyForALowerCaseTxtExtension) {
    struct Case {
        const char* name;
        WatermarkKind kind;
    } cases[] = {{"a.txt", WatermarkKind::text},  {"dir.gif/a.txt", WatermarkKind::text},
                 {"A.TXT", WatermarkKind::image}, {"a.Txt", WatermarkKind::image},
                 {"a.gif", WatermarkKind::image}, {"a.txt.gif", WatermarkKind::image},
                 {"txt", WatermarkKind::text},    {"a.txt/b", WatermarkKind::image}};
    for (const auto& c : cases) EXPECT_EQ(watermarkKindOf(c.name), c.kind) << c.name;
}

TEST(WatermarkPayload, LoadPayloadAppliesCapacityAndTextRules) {
    test::TempDir dir;
    test::writeBytes(dir / "fits.gif", std::vector<uint8_t>(1000, 'G'));
    // One byte over the limit: a cover of 400000 bytes carries 1000.
    test::writeBytes(dir / "over.gif", std::vector<uint8_t>(1001, 'G'));
    test::writeBytes(dir / "long.txt", std::vector<uint8_t>(10005, 'x'));
    test::writeBytes(dir / "LONG.TXT", std::vector<uint8_t>(10005, 'x'));
    test::writeBytes(dir / "empty.txt", {});

    auto fits = loadPayload(dir / "fits.gif", 400000);
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->kind, WatermarkKind::image);
    EXPECT_EQ(fits->bytes.size(), 1000u);
    EXPECT_EQ(fits->capacity, 1000);
    EXPECT_FALSE(fits->cut);

    auto over = loadPayload(dir / "over.gif", 400000);
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().find("1001 bytes"), std::string::npos) << over.error();
    EXPECT_NE(over.error().find("1000 bytes"), std::string::npos) << over.error();
    EXPECT_FALSE(loadPayload(dir / "fits.gif", 0).ok()) << "no cover, no capacity";

    auto text = loadPayload(dir / "long.txt", 5000000);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->kind, WatermarkKind::text);
    EXPECT_EQ(text->bytes.size(), 10000u);
    EXPECT_TRUE(text->cut);
    // The size stays that of the file on disk, while the bytes hold the cut text.
    EXPECT_EQ(text->fileSize, 10005);
    auto upper = loadPayload(dir / "LONG.TXT", 5000000);
    ASSERT_TRUE(upper.ok());
    // The upper-case extension makes this an image by kind, so the text limit does not apply, and
    // its 10005 bytes fit the capacity of 12500.
    EXPECT_EQ(upper->bytes.size(), 10005u) << "raw bytes are never cut";

    // An empty text passes loadTextWatermark but is refused as a payload.
    EXPECT_FALSE(loadPayload(dir / "empty.txt", 5000000).ok());
    EXPECT_FALSE(loadPayload(dir / "missing.gif", 5000000).ok());
    EXPECT_FALSE(loadPayload(dir.path(), 5000000).ok());
}

// The suffix is added unless the name already ends in a lower-case .mp3. The companion swaps the
// extension of the last path part only, so the dot in "my.dir" stays.
TEST(WatermarkPayload, MarkedNamesAndTheCoverIsNeverReplaced) {
    EXPECT_EQ(markedFileName("out"), fs::path("out.mp3"));
    EXPECT_EQ(markedFileName("out.mp3"), fs::path("out.mp3"));
    EXPECT_EQ(markedFileName("out.MP3"), fs::path("out.MP3.mp3"));
    EXPECT_EQ(companionOf("dir/out.mp3"), fs::path("dir/out.wav"));
    EXPECT_EQ(companionOf("my.dir/out"), fs::path("my.dir/out.wav"));

    test::TempDir dir;
    test::writeBytes(dir / "cover.mp3", {1, 2, 3});
    // The folder must exist for "sub/../cover.mp3" to lead to the cover.
    fs::create_directories(dir / "sub");
    fs::create_symlink(dir / "cover.mp3", dir / "link.mp3");
    struct Case {
        fs::path marked;
        bool refused;
    } cases[] = {
        {dir / "cover.mp3", true},
        {dir / "sub" / ".." / "cover.mp3", true},  // another spelling of the same file
        {dir / "link.mp3", true},                  // a link to it
        {dir / "cover.MP3.mp3", false},
        {dir / "marked.mp3", false},
        {dir / "sub" / "cover.mp3", false},
    };
    for (const auto& c : cases) {
        // The check compares files and not spellings, and it accepts a marked file that does not
        // exist yet.
        const Status s = checkNotOverCover(c.marked, dir / "cover.mp3");
        EXPECT_EQ(!s.ok(), c.refused) << c.marked;
        if (!s.ok()) {
            EXPECT_NE(s.error().find("cover"), std::string::npos) << s.error();
        }
    }
    // A cover named .wav would be replaced by the marked file's companion; a marked cover's own companion
    // is the original's too.
    test::writeBytes(dir / "song.wav", {1});
    EXPECT_FALSE(checkNotOverCover(dir / "song.mp3", dir / "song.wav").ok());
    // Both names give the companion cover.wav, so this pair is refused for the shared companion
    // too.
    EXPECT_FALSE(checkNotOverCover(dir / "cover.mp3", dir / "cover.MP3").ok());
    // Relative and absolute spellings meet.
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_FALSE(checkNotOverCover("cover.mp3", dir / "cover.mp3").ok());
    fs::current_path(old);
}

// A text result is shown as UTF-8 when its bytes are UTF-8, else one character per byte (ISO-8859-1).
TEST(WatermarkText, ShownAsUtf8OnlyWhenTheBytesAreUtf8) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string shown;
    };
    // One invalid sequence switches the whole text to one character per byte, and each byte from
    // 0x80 up then becomes two: 0xE2 gives C3 A2 and 0x80 gives C2 80.
    const std::vector<Case> cases = {
        {{'H', 'i'}, "Hi"},
        {{0xC2, 0xA9, ' ', 0xE2, 0x80, 0x94}, "\xC2\xA9 \xE2\x80\x94"},  // "© —" kept
        {{0xF0, 0x9F, 0x8E, 0xB5}, "\xF0\x9F\x8E\xB5"},                  // four-byte form kept
        {{0xA9, ' ', 'a'}, "\xC2\xA9 a"},                                // Latin-1 "©"
        {{0xC0, 0xAF}, "\xC3\x80\xC2\xAF"},                              // overlong: not UTF-8
        {{0xED, 0xA0, 0x80}, "\xC3\xAD\xC2\xA0\xC2\x80"},                // surrogate: not UTF-8
        {{0xE2, 0x80}, "\xC3\xA2\xC2\x80"},                              // cut short: not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(textAsUtf8(c.bytes), c.shown);
}
