// The extraction facade: one request per mode, every input check made once, "found" only through the
// mode's own check, progress to the end and a cancel that stops before anything is returned.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/WatermarkExtract.h"
#include "watermark/WatermarkTask.h"
#include "watermark/blind/BlindTask.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kText = {'r', 'a', 'h', 'a', 's', 'i', 'a'};
const std::vector<uint8_t> kGif = {'G', 'I', 'F', '8', '9', 'a', 0x01, 0x00, 0x01, 0x00, 0x00, 0x3B};

// One short cover marked in each mode, built once for the whole table.
struct Files {
    test::TempDir dir;
    fs::path echoCover, echoMarked, echoOther, cover, robustMarked, blindMarked, text, other, gif;

    Files() {
        text = dir / "pesan.txt";
        other = dir / "lain.txt";
        gif = dir / "logo.gif";
        test::writeBytes(text, kText);
        // Same length as kText with only the last byte changed, 0x41 for 0x61, so a verdict that
        // compared sizes or a prefix would wrongly say they match.
        test::writeBytes(other, {'r', 'a', 'h', 'a', 's', 'i', 'A'});
        test::writeBytes(gif, kGif);

        echoCover = test::makeMp3(dir.path(), "echo-cover.mp3", 44100, 2, 2.0);
        echoOther = test::makeMp3(dir.path(), "echo-other.mp3", 44100, 2, 1.5);
        // The mode is left at its default, and the byte-echo cases below rely on that default
        // being ByteEcho.
        EmbedRequest echo;
        echo.cover = echoCover;
        echo.coverName = echoCover.string();
        echo.watermark = text;
        echo.output = (dir / "echo-marked.mp3").string();
        echo.echo = {0.5, 500};
        if (auto r = embedFile(echo, nullptr); !r) throw std::runtime_error(r.error());
        echoMarked = dir / "echo-marked.mp3";

        // Fourteen seconds of music-like audio: more than one blind block, a few robust bytes.
        cover = dir / "cover.mp3";
        // The robust and the blind mark both go into this cover, so the case that looks for a
        // robust mark in the blind file can name the true original and still has to report nothing
        // found.
        test::writeMp3(cover, test::musicPcm(44100, 2, 14.0, 23), 44100, 2);
        auto payload = typedPayloadFromFile(text);
        if (!payload) throw std::runtime_error(payload.error());
        robustMarked = dir / "robust-marked.mp3";
        if (auto r = robustEmbedFile(cover, *payload, RobustStrength::Normal, robustMarked); !r)
            throw std::runtime_error(r.error());
        blindMarked = dir / "blind-marked.mp3";
        if (auto r = blindEmbedFile(cover, kText, BlindStrength::Normal, BlindKey{}, blindMarked); !r)
            throw std::runtime_error(r.error());
    }
};

class WatermarkExtract : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so the files hang on a static pointer
    // and are encoded once. The tests share them and must leave them unchanged.
    static void SetUpTestSuite() { files = new Files(); }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    static Files* files;
};
Files* WatermarkExtract::files = nullptr;

// Each row is one request with one of three endings: an error, a report without a mark, or a
// report with the mark and perhaps a verdict. The error kind is looked at first, so in the rows
// that expect an error the value Found is only a filler and is never checked.
TEST_F(WatermarkExtract, EachModeFindsRefusesOrSaysNotFound) {
    const Files& f = *files;
    enum Expect { Found, Matches, Differs, KindsDiffer, NotFound };
    struct Case {
        const char* name;
        WatermarkMode mode;
        fs::path marked, original, watermark, output;
        // Found cases: what the verdict says (Found: no verdict). Otherwise the error's kind and a part of
        // its message, or NotFound.
        Expect expect;
        // Failed doubles as the sign for "no error expected", so a row cannot ask for an error of
        // that kind.
        ErrorKind kind = ErrorKind::Failed;
        std::string says = {};
    } cases[] = {
        {"byte-echo", WatermarkMode::ByteEcho, f.echoMarked, f.echoCover, f.text, {}, Matches},
        {"byte-echo, another watermark file",
         WatermarkMode::ByteEcho,
         f.echoMarked,
         f.echoCover,
         f.other,
         {},
         Differs},
        {"byte-echo, companion missing",
         WatermarkMode::ByteEcho,
         f.echoCover,
         f.echoCover,
         f.text,
         {},
         Found,
         ErrorKind::Input,
         "echo-cover.wav: there is no companion WAVE file beside the marked MP3"},
        {"byte-echo, another original",
         WatermarkMode::ByteEcho,
         f.echoMarked,
         f.echoOther,
         f.text,
         {},
         Found,
         ErrorKind::Input,
         "holds"},
        {"byte-echo, no watermark file",
         WatermarkMode::ByteEcho,
         f.echoMarked,
         f.echoCover,
         {},
         {},
         Found,
         ErrorKind::Input,
         "no original watermark file is chosen"},
        {"byte-echo, output a folder", WatermarkMode::ByteEcho, f.echoMarked, f.echoCover, f.text,
         f.dir.path(), Found, ErrorKind::Output, ": is a folder"},
        {"robust, no watermark file", WatermarkMode::Robust, f.robustMarked, f.cover, {}, {}, Found},
        {"robust, kinds differ", WatermarkMode::Robust, f.robustMarked, f.cover, f.gif, {}, KindsDiffer},
        {"robust, no original",
         WatermarkMode::Robust,
         f.robustMarked,
         {},
         {},
         {},
         Found,
         ErrorKind::Input,
         "no original MP3 file is chosen"},
        {"robust, unmarked", WatermarkMode::Robust, f.cover, f.cover, f.text, {}, NotFound},
        {"robust, the blind mark is no robust mark",
         WatermarkMode::Robust,
         f.blindMarked,
         f.cover,
         {},
         {},
         NotFound},
        {"blind, marked file alone", WatermarkMode::Blind, f.blindMarked, {}, {}, {}, Found},
        {"blind, with the watermark file", WatermarkMode::Blind, f.blindMarked, {}, f.text, {}, Matches},
        {"blind, another watermark file", WatermarkMode::Blind, f.blindMarked, {}, f.other, {}, Differs},
        {"blind, unmarked", WatermarkMode::Blind, f.cover, {}, {}, {}, NotFound},
        {"blind, no marked file",
         WatermarkMode::Blind,
         {},
         {},
         {},
         {},
         Found,
         ErrorKind::Input,
         "no marked file is chosen"},
    };
    // An ASSERT leaves the whole test, so the rows after a failing one do not run; the trace names
    // the row that stopped it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractRequest request;
        request.mode = c.mode;
        request.marked = c.marked;
        request.original = c.original;
        request.watermark = c.watermark;
        request.output = c.output;
        std::vector<double> seen;
        TaskControl control;
        control.progress = [&seen](double fraction) { seen.push_back(fraction); };
        auto report = extractFile(request, control, nullptr);
        if (c.kind != ErrorKind::Failed) {
            ASSERT_FALSE(report.ok());
            EXPECT_EQ(report.kind(), c.kind);
            EXPECT_NE(report.error().find(c.says), std::string::npos) << report.error();
            continue;
        }
        ASSERT_TRUE(report.ok()) << report.error();
        EXPECT_EQ(report->mode(), c.mode);
        // Finding no mark is a successful call: the report is there, found is false, and the
        // reason sits in notFound instead of in the call's own error.
        if (c.expect == NotFound) {
            EXPECT_FALSE(report->found);
            EXPECT_TRUE(report->bytes.empty());
            EXPECT_EQ(report->notFound.kind, ErrorKind::Watermark);
            EXPECT_NE(report->notFound.message.find("no watermark found"), std::string::npos)
                << report->notFound.message;
            continue;
        }
        ASSERT_TRUE(report->found) << report->notFound.message;
        // The bytes come from the mark and not from the file given for comparison: with lain.txt
        // the verdict says they differ, yet the report still holds kText.
        EXPECT_EQ(report->bytes, kText);
        EXPECT_TRUE(report->isText());
        ASSERT_FALSE(seen.empty());
        // Equal neighbours pass this check, so a fraction may be reported twice but may not fall.
        // Progress is checked only for the requests that find a mark.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_DOUBLE_EQ(seen.back(), 1.0);
        EXPECT_EQ(report->verdict.has_value(), c.expect != Found);
        if (!report->verdict) continue;
        // Differs and KindsDiffer both give no match, and only kindsDiffer tells them apart:
        // lain.txt is a text with another last letter, while logo.gif is not a text at all.
        EXPECT_EQ(report->verdict->matches(), c.expect == Matches);
        EXPECT_EQ(report->verdict->kindsDiffer, c.expect == KindsDiffer);
    }
}

TEST_F(WatermarkExtract, ACancelledRequestReturnsCancelledInEveryMode) {
    const Files& f = *files;
    // The flag is raised before the call, so the outcome does not depend on how fast the
    // extraction runs.
    const std::atomic<bool> stop{true};
    TaskControl control;
    control.cancel = &stop;
    // The braced list needs one type for all its elements, so blind mode's absent original is
    // written as fs::path() and each tuple is a mode and two paths.
    for (const auto& [mode, marked, original] :
         {std::tuple{WatermarkMode::ByteEcho, f.echoMarked, f.echoCover},
          std::tuple{WatermarkMode::Robust, f.robustMarked, f.cover},
          std::tuple{WatermarkMode::Blind, f.blindMarked, fs::path()}}) {
        ExtractRequest request;
        request.mode = mode;
        request.marked = marked;
        request.original = original;
        // Byte-echo mode refuses a request without a watermark file as an input error. Naming one
        // in every mode leaves the cancel as the only reason to stop.
        request.watermark = f.text;
        auto report = extractFile(request, control, nullptr);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.kind(), ErrorKind::Cancelled);
    }
}

// The window and the command line can show only a text without an output file: an image is refused.
TEST_F(WatermarkExtract, TextOnlyRefusesAnImage) {
    const Files& f = *files;
    ExtractRequest request;
    request.marked = f.echoMarked;
    request.original = f.echoCover;
    // The mark in the audio is a text; the refusal rests on the watermark file named in the
    // request, whose extension the message quotes.
    request.watermark = f.gif;
    request.textOnly = true;
    auto report = extractFile(request, {}, nullptr);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.kind(), ErrorKind::Usage);
    EXPECT_EQ(report.error(), "the watermark is not a text (extension 'gif')");
}

}  // namespace
}  // namespace sonavell
