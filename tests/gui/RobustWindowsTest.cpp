// The "Tahan kompresi" mode of both work windows: the mark goes into the MP3 itself and comes back from
// the marked file (MP3 or WAVE) with the original; switching back gives the byte-echo windows unchanged.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <functional>

#include "GUI/DecodeGUI.h"
#include "GUI/DecodeReading.h"
#include "GUI/EncodeGUI.h"
#include "audio/ManipulasiMP3.h"
#include "gui/FakeDialogs.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/blind/BlindTask.h"
#include "watermark/echo/EchoTask.h"
#include "watermark/robust/RobustTask.h"

namespace {

namespace fs = std::filesystem;
using sonavell::test::FakeDialogs;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Polls a condition while the Qt event loop keeps running. The windows work in the background and
// report back through events, so a plain sleep here would hold up the very change being waited
// for. Returns false after the timeout, two minutes by default, so callers wrap it in ASSERT_TRUE.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns at once, and one
    // that comes true during the last wait still counts.
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QTest::qWait(10);
    }
    return true;
}

// Lists plain files only, without folders, so that two snapshots of a directory can be compared.
QStringList fileNames(const fs::path& dir) {
    QStringList names = QDir(q(dir)).entryList(QDir::Files);
    // QDir's default order ignores case while QStringList::sort does not. Sorting here gives the
    // same order as the expected list, which is sorted the same way.
    names.sort();
    return names;
}

// A label's text, wrapped as the label wraps it, takes no more room than the label has.
bool fitsItsBox(const QLabel* label) {
    const QRect room = label->contentsRect();
    // The box is given the label's width and wraps at words, so text that is too long shows up as
    // extra height; only the height is compared.
    return QFontMetrics(label->font()).boundingRect(room, Qt::TextWordWrap, label->text()).height() <=
           room.height();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, cover
// and scripted dialogs. The folder is also the process's working directory while the test runs.
class RobustWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored before the ASSERT below, since TearDown runs even when SetUp stops early and
        // needs a folder to go back to.
        oldCwd = QDir::currentPath();
        // The windows write watermark.txt and GIF results into the working directory.
        ASSERT_TRUE(QDir::setCurrent(q(dir.path())));
        // Ten seconds of music-like audio: a capacity of a few bytes at "normal".
        sonavell::test::writeMp3(dir / "cover.mp3", sonavell::test::musicPcm(44100, 2, 10.0, 5), 44100, 2);
    }
    // Runs before the fixture's members are destroyed, so the process has left the temporary
    // folder by the time that folder is cleaned up.
    void TearDown() override { QDir::setCurrent(oldCwd); }

    // Writes the characters as they are, with no newline added, so the length of the string is the
    // size of the file. The capacity test depends on this to hit the limit to the byte.
    fs::path writeText(const std::string& name, const std::string& text) {
        sonavell::test::writeBytes(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
        return dir / name;
    }
    // Picks both files the way a user would. The answers are used up in order, one for each
    // dialog, so the cover must come first in the list and its Browse call first below. Assigning
    // the list also throws away answers left from an earlier step.
    void choose(EncodeGUI& w, const fs::path& cover, const fs::path& watermark) {
        dialogs.openAnswers = {FakeDialogs::approve(q(cover)), FakeDialogs::approve(q(watermark))};
        w.BrowseActionPerformed();
        w.BrowseWMActionPerformed();
    }

    sonavell::test::TempDir dir;
    QString oldCwd;
    // Supplies the answers for the file choosers and records what the windows showed: messages,
    // number of save dialogs and the filters last offered. Messages pile up until a test clears
    // them, so tests that look at several runs clear them in between.
    FakeDialogs dialogs;
};

// Walks one window through a whole session: switch mode, measure the cover, refuse a watermark one
// byte too large, then accept one of exactly the capacity. Later steps rely on the choices made in
// earlier ones, such as the cover and the Normal strength.
TEST_F(RobustWindows, EncodeShowsTheCapacityRefusesTooMuchAndWritesOnlyTheMarkedMp3) {
    EncodeGUI w;
    w.show();
    ASSERT_TRUE(w.ModeGema->isChecked()) << "the byte-echo mode is the default";
    // trigger() acts like a click on the menu entry, so the window's own handlers run, and the
    // byte-echo entry must lose its check mark.
    w.ModeTahan->trigger();
    EXPECT_FALSE(w.ModeGema->isChecked());
    EXPECT_FALSE(w.Delay->isEnabled());
    EXPECT_FALSE(w.Delay->isVisible());
    // The three alpha buttons are shared by both modes; here they stand for the robust strengths
    // and get new captions.
    EXPECT_TRUE(w.alpha2->isChecked()) << "normal is the robust default";
    EXPECT_EQ(w.alpha1->text(), "Halus: separuh kapasitas");
    EXPECT_EQ(w.alpha3->text(), "Padat: muatan 4x lipat");
    EXPECT_EQ(w.jLabel4->text(), "Kekuatan");

    // The expected capacity is asked from the library instead of being written as a number, so the
    // test checks that window and library agree and survives a change in the capacity itself.
    const auto info = sonavell::robustCoverInfo(dir / "cover.mp3");
    ASSERT_TRUE(info) << info.error();
    const std::int64_t normal = info->capacity(sonavell::RobustStrength::Normal);
    ASSERT_GE(normal, 4);
    // As many bytes as the Normal capacity, the largest file that must still be accepted.
    const fs::path fits = writeText("pesan.txt", std::string(static_cast<std::size_t>(normal), 'k'));
    choose(w, dir / "cover.mp3", fits);
    EXPECT_TRUE(dialogs.messages.empty()) << "no size / 400 rule in this mode";
    // Choosing the cover starts a measurement in the background; the capacity label can be
    // compared only once that has ended.
    ASSERT_TRUE(waitUntil([&] { return !w.isMeasuring(); }));
    EXPECT_TRUE(w.Kapasitas->isVisible());
    EXPECT_EQ(w.Kapasitas->text(), QString("Kapasitas: %1 byte (Normal)").arg(normal));
    QTest::mouseClick(w.alpha3, Qt::LeftButton);
    // Checked right after the click with no wait, so a change of strength must reuse the finished
    // measurement.
    EXPECT_EQ(w.Kapasitas->text(),
              QString("Kapasitas: %1 byte (Padat)").arg(info->capacity(sonavell::RobustStrength::Dense)));
    // Back to Normal, because the limit and the messages checked below are those of that strength.
    QTest::mouseClick(w.alpha2, Qt::LeftButton);

    // One byte over the capacity: refused with both sizes, nothing asked, nothing written.
    dialogs.openAnswers = {FakeDialogs::approve(q(writeText("besar.txt", std::string(normal + 1, 'b'))))};
    w.BrowseWMActionPerformed();
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    // The refusal comes before a task is started, so there is nothing to wait for.
    EXPECT_FALSE(w.isEncoding());
    // ASSERT, because the next check reads the first message.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              QString("Berkas watermark lebih besar dari yang dapat disisipkan\n"
                      "Ukuran watermark: %1 byte; kapasitas: %2 byte (tahan kompresi, "
                      "Normal)")
                  .arg(normal + 1)
                  .arg(normal));
    // The size is checked before the save dialog opens, so the user is not asked for a name in
    // vain.
    EXPECT_EQ(dialogs.saveCalls, 0);

    // Exactly the capacity: only the MP3 is written, and it alone carries the text.
    dialogs.messages.clear();
    dialogs.openAnswers = {FakeDialogs::approve(q(fits))};
    w.BrowseWMActionPerformed();
    // Taken after the watermark files were written, so the only difference left to find is what
    // the encoding adds.
    const auto before = fileNames(dir.path());
    // The name has no extension; the window has to add .mp3, as the file list and the status line
    // below expect.
    dialogs.saveAnswers = {FakeDialogs::approve(q(dir / "hasil"))};
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    // The click returns while the work goes on in the background, so the running state can be seen
    // here before the wait begins.
    EXPECT_TRUE(w.isEncoding());
    EXPECT_FALSE(w.Mode->isEnabled()) << "the mode stays while the task runs";
    ASSERT_TRUE(waitUntil([&] { return !w.isEncoding(); }));
    // The text after << is evaluated only when the check fails, which is when there is a first
    // message to read.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(w.Mode->isEnabled());
    QStringList expected = before;
    expected << "hasil.mp3";
    expected.sort();
    EXPECT_EQ(fileNames(dir.path()), expected) << "no companion WAVE file";
    // The path is escaped because dots or backslashes in it would act as pattern signs. Byte
    // counts and SNR may vary, so only their form is checked, and the pattern has no end anchor
    // because a text follows "watermark: ".
    EXPECT_TRUE(QRegularExpression(
                    "^Berkas MP3 telah disimpan: " +
                    QRegularExpression::escape(QDir::toNativeSeparators(q(dir / "hasil.mp3"))) +
                    " \\(tahan kompresi, Normal, \\d+ dari \\d+ byte, SNR [0-9.]+ dB, 128 kbit/s\\); teks "
                    "watermark: ")
                    .match(w.Label->text())
                    .hasMatch())
        << w.Label->text().toStdString();

    // The cover's bit-rate class is kept.
    const auto kept = sonavell::mpegBitrateClassOf(dir / "hasil.mp3");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->variable);
    // Compared with the cover instead of a fixed number, so the check follows the cover that the
    // fixture writes.
    EXPECT_EQ(kept->kbps, sonavell::mpegBitrateClassOf(dir / "cover.mp3")->kbps);

    auto found = sonavell::robustExtractFile(dir / "hasil.mp3", dir / "cover.mp3");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->payload.type, sonavell::PayloadType::Text);
    // The payload must equal the watermark file byte for byte, although the file fills the
    // capacity completely.
    EXPECT_EQ(found->payload.bytes, sonavell::test::readBytes(fits));
    // The detector reports Gentle and Normal as one result, so a mark written at Normal is
    // expected under the joint value.
    EXPECT_EQ(found->strength, sonavell::RobustFoundStrength::GentleOrNormal);
}

// A promo sent losslessly: a name ending .wav or .flac writes that format, and it carries the mark.
TEST_F(RobustWindows, EncodeSavesALosslessCopyWhenTheNameSaysSo) {
    // One window serves both names, so the second run also shows that the cover and watermark stay
    // chosen after a finished encoding.
    EncodeGUI w;
    w.show();
    w.ModeTahan->trigger();
    choose(w, dir / "cover.mp3", writeText("pesan.txt", "ok"));
    ASSERT_TRUE(waitUntil([&] { return !w.isMeasuring(); }));
    for (const std::string name : {"promo.wav", "promo.flac"}) {
        SCOPED_TRACE(name);
        // Without this, a message from the first run would make the second one fail too.
        dialogs.messages.clear();
        dialogs.saveAnswers = {FakeDialogs::approve(q(dir / name))};
        QTest::mouseClick(w.Encode, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !w.isEncoding(); }));
        ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();
        // These are the filters of the save dialog just answered. Their order counts: MP3 at 0,
        // WAVE at 1, FLAC at 2, which the next checks use as indexes.
        ASSERT_EQ(dialogs.lastFilters.size(), 3u) << "MP3, WAVE and FLAC, MP3 first";
        EXPECT_TRUE(dialogs.lastFilters.at(0).acceptName("x.mp3"));
        EXPECT_TRUE(dialogs.lastFilters.at(name.ends_with(".wav") ? 1 : 2).acceptName(name));
        const bool wave = name.ends_with(".wav");
        EXPECT_TRUE(w.Label->text().startsWith(QString(wave ? "Berkas WAVE" : "Berkas FLAC") +
                                               " telah disimpan: " + QDir::toNativeSeparators(q(dir / name))))
            << w.Label->text().toStdString();
        EXPECT_TRUE(w.Label->text().contains(wave ? "lossless WAVE)" : "lossless FLAC)"))
            << "no MP3 bit rate for a lossless file: " << w.Label->text().toStdString();
        // An extension the window knows must be kept, so promo.wav may not turn into promo.wav.mp3
        // the way a bare "hasil" turns into hasil.mp3.
        EXPECT_FALSE(fs::exists(dir / (name + ".mp3")));
        auto found = sonavell::robustExtractFile(dir / name, dir / "cover.mp3");
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(std::string(found->payload.bytes.begin(), found->payload.bytes.end()), "ok");
    }
}

TEST_F(RobustWindows, SwitchingBackGivesTheByteEchoEncodeWindow) {
    // This window never changes mode and serves as the reference, so the captions and the default
    // strength need not be repeated here as text.
    EncodeGUI fresh;
    EncodeGUI w;
    w.show();
    w.ModeTahan->trigger();
    w.ModeGema->trigger();
    // Matching buttons are compared in pairs, both caption and check mark, since the robust mode
    // changes the captions and may move the selection.
    for (auto [a, b] :
         {std::pair{w.alpha1, fresh.alpha1}, {w.alpha2, fresh.alpha2}, {w.alpha3, fresh.alpha3}}) {
        EXPECT_EQ(a->text(), b->text());
        EXPECT_EQ(a->isChecked(), b->isChecked());
    }
    EXPECT_EQ(w.jLabel4->text(), fresh.jLabel4->text());
    EXPECT_TRUE(w.Delay->isEnabled());
    EXPECT_TRUE(w.Delay->isVisible());
    EXPECT_FALSE(w.Kapasitas->isVisible());

    // Today's flow: both files written, and the companion gives the text back.
    const fs::path wm = writeText("wm.txt", "Halo dari gema byte");
    choose(w, dir / "cover.mp3", wm);
    w.alpha2->setChecked(true);
    // One bare name gives two files in this mode: out.mp3 and its companion out.wav.
    dialogs.saveAnswers = {FakeDialogs::approve(q(dir / "out"))};
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !w.isEncoding(); }));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(w.Label->text().startsWith(
        "Berkas MP3 telah disimpan: " + QDir::toNativeSeparators(q(dir / "out.mp3")) + " dan out.wav"))
        << w.Label->text().toStdString();
    sonavell::ManipulasiMP3 reader;
    // Extraction goes through the library and not the decode window, so a failure here points to
    // what the encode window wrote.
    auto back = sonavell::extractWatermark(reader, dir / "out.mp3", dir / "cover.mp3", wm, nullptr);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->bytes, sonavell::test::readBytes(wm));
}

// The marked file is made with the library, which keeps the encode window out of the test. Each
// row then opens a decode window, chooses the files, decodes, and checks either the found or the
// not-found display before switching back to the byte-echo mode.
TEST_F(RobustWindows, DecodeReadsTheMarkedFileItselfWithOrWithoutTheWatermarkFile) {
    const fs::path wm = writeText("pesan.txt", "rahasia");
    // Serves only as the watermark file to compare against in the GIF row; it is never embedded.
    const fs::path gif = writeText("logo.gif", "GIF89a rahasia panjang sekali");
    auto payload = sonavell::typedPayloadFromFile(wm);
    ASSERT_TRUE(payload);
    auto marked = sonavell::robustEmbedFile(dir / "cover.mp3", *payload, sonavell::RobustStrength::Normal,
                                            dir / "marked.mp3");
    ASSERT_TRUE(marked) << marked.error();
    // A WAVE copy of the marked MP3, as a user might make.
    auto decoded = sonavell::readAudioFile(dir / "marked.mp3");
    ASSERT_TRUE(decoded);
    // Written from the decoded MP3, so the copy holds the audio as it is after MP3 compression and
    // not the cover's original samples.
    sonavell::test::writeWav(dir / "marked-copy.wav", decoded->pcm, decoded->rate, decoded->channels);

    // The detector's figures go beside the result, so the status line keeps to its two lines.
    const QString figures =
        "Tahan kompresi, kekuatan Halus/Normal, terpetakan [0-9.]+ dtk dari [0-9.]+ dtk, "
        "kecepatan [0-9.]+, 0 potongan";
    struct Case {
        const char* name;
        fs::path markedFile;
        fs::path watermark;  // empty: none chosen
        // Inserted into a regular expression as it stands, so pattern signs in a new row would
        // have to be escaped. The unmarked row leaves it empty because that branch does not read
        // it.
        QString status;      // a pattern after the time
        bool found;
    } cases[] = {
        {"WAVE copy with the watermark file", dir / "marked-copy.wav", wm,
         "Watermark cocok dengan berkas watermark asal", true},
        {"MP3 without the watermark file", dir / "marked.mp3", {}, "Watermark ditemukan", true},
        // A text mark against an image file: the kinds differ, said as such rather than as a count of bits.
        {"MP3 against a GIF file", dir / "marked.mp3", gif,
         "Watermark TIDAK cocok: tanda berisi teks, berkas watermark asal berupa gambar", true},
        {"unmarked", dir / "cover.mp3", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        // A new window for each row, so a watermark file chosen in one row cannot stay chosen in
        // the next.
        DecodeGUI w;
        w.show();
        w.ModeTahan->trigger();
        EXPECT_EQ(w.jLabel5->text(), "Watermark Asal (opsional) :");
        // The marked file is asked for first and the original second, matching the two Browse
        // calls below.
        dialogs.openAnswers = {FakeDialogs::approve(q(c.markedFile)),
                               FakeDialogs::approve(q(dir / "cover.mp3"))};
        w.BrowseActionPerformed();
        // Has to stand between the two Browse calls, since lastFilters holds only the filters of
        // the latest dialog.
        EXPECT_TRUE(dialogs.lastFilters.at(0).acceptName("copy.wav"));
        w.BrowseMP3ActionPerformed();
        // The watermark file is optional here; rows without one never open its dialog and must
        // still decode.
        if (!c.watermark.empty()) {
            dialogs.openAnswers = {FakeDialogs::approve(q(c.watermark))};
            w.BrowseWMActionPerformed();
        }
        ASSERT_EQ(w.NamaFileMP3->text(), QFileInfo(q(c.markedFile)).fileName());
        QTest::mouseClick(w.Decode, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !w.isExtracting(); }));
        EXPECT_TRUE(w.Decode->isEnabled());
        if (c.found) {
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();
            // The preview shows the text carried by the mark, not the content of the chosen
            // watermark file, so the GIF row expects "rahasia" as well.
            EXPECT_EQ(w.WMPreview->toPlainText(), "rahasia");
            EXPECT_TRUE(w.WMPreview->isVisibleTo(&w));
            // Anchored at both ends, so the status line may hold nothing beyond the time and the
            // verdict; the detector's figures belong in rincian.
            EXPECT_TRUE(QRegularExpression("^Waktu Pemrosesan Sinyal = \\d+ milidetik\\. " + c.status + "$")
                            .match(w.Label->text())
                            .hasMatch())
                << w.Label->text().toStdString();
            EXPECT_TRUE(QRegularExpression("^" + figures + "$").match(w.rincian->text()).hasMatch())
                << w.rincian->text().toStdString();
            EXPECT_TRUE(w.rincian->isVisibleTo(&w));
            // Long texts are wrapped in a fixed space, so both labels are measured to catch
            // wording that has grown too long to be shown in full.
            EXPECT_TRUE(fitsItsBox(w.Label));
            EXPECT_TRUE(fitsItsBox(w.rincian));
        } else {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_TRUE(dialogs.messages[0].text.startsWith("Tidak ada watermark ditemukan.\nTerpetakan "))
                << dialogs.messages[0].text.toStdString();
            // Only the start and the end are fixed, because the figures between them depend on the
            // measurement.
            EXPECT_TRUE(dialogs.messages[0].text.endsWith("tampaknya tidak bertanda)."))
                << dialogs.messages[0].text.toStdString();
            EXPECT_EQ(w.Label->text(), "Tidak ada watermark ditemukan");
            EXPECT_FALSE(w.WMPreview->isVisibleTo(&w));
        }
        // Back in the byte-echo mode a WAVE copy is no marked MP3 (that mode would take it for a companion
        // file): it is dropped, an MP3 stays chosen.
        w.ModeGema->trigger();
        // Checks both directions at once: the name must be empty for the .wav row and must remain
        // for the .mp3 rows.
        EXPECT_EQ(w.NamaFileMP3->text().isEmpty(), c.markedFile.extension() == ".wav");
    }
}

// "Tanpa berkas asli": the marked file alone gives the ID; the original and the watermark file are optional,
// and the window says so.
TEST_F(RobustWindows, BlindDecodeNeedsOnlyTheMarkedFile) {
    // Fourteen seconds: more than one blind block.
    sonavell::test::writeMp3(dir / "lagu.mp3", sonavell::test::musicPcm(44100, 2, 14.0, 23), 44100, 2);
    // Raw bytes, which the preview must later show as the text "ID-42".
    const std::vector<uint8_t> id = {'I', 'D', '-', '4', '2'};
    ASSERT_TRUE(sonavell::blindEmbedFile(dir / "lagu.mp3", id, sonavell::BlindStrength::Normal,
                                         sonavell::BlindKey{}, dir / "buta.mp3"));
    // One window for both rows, marked file first. The unmarked row therefore also shows that the
    // preview and details of the earlier success are taken away again.
    DecodeGUI w;
    w.show();
    w.ModeButa->trigger();
    EXPECT_EQ(w.jLabel6->text(), "Berkas Asal (opsional)");
    EXPECT_EQ(w.jLabel4->text(), "MP3 (tidak perlu) :");
    EXPECT_EQ(w.jLabel5->text(), "Watermark Asal (opsional) :");

    struct Case {
        const char* name;
        fs::path marked;
        bool found;
    } cases[] = {{"marked", dir / "buta.mp3", true}, {"unmarked", dir / "lagu.mp3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        dialogs.openAnswers = {FakeDialogs::approve(q(c.marked))};
        w.BrowseActionPerformed();
        ASSERT_EQ(w.NamaFileMP3->text(), QFileInfo(q(c.marked)).fileName());
        // Makes sure the decoding below really works from the marked file alone, with neither
        // original nor watermark file chosen.
        ASSERT_TRUE(w.NamaFileMP3Asal->text().isEmpty());
        ASSERT_TRUE(w.NamaFileWM->text().isEmpty());
        QTest::mouseClick(w.Decode, Qt::LeftButton);
        // Checked straight after the click, before the wait lets the task report its end; once it
        // is done the button must be hidden again.
        EXPECT_TRUE(w.Batal->isVisible()) << "Cancel is offered while it runs";
        ASSERT_TRUE(waitUntil([&] { return !w.isExtracting(); }));
        EXPECT_TRUE(w.Decode->isEnabled());
        EXPECT_FALSE(w.Batal->isVisible());
        if (c.found) {
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();
            EXPECT_EQ(w.WMPreview->toPlainText(), "ID-42");
            EXPECT_TRUE(
                QRegularExpression("^Waktu Pemrosesan Sinyal = \\d+ milidetik\\. Watermark ditemukan$")
                    .match(w.Label->text())
                    .hasMatch())
                << w.Label->text().toStdString();
            // The score differs with the audio, so only the fixed opening is compared.
            EXPECT_TRUE(w.rincian->text().startsWith("Tanpa berkas asli: skor pilot "))
                << w.rincian->text().toStdString();
            EXPECT_TRUE(fitsItsBox(w.rincian));
        } else {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_TRUE(
                dialogs.messages[0].text.startsWith("Tidak ada watermark ditemukan.\nSkor pilot terbaik "))
                << dialogs.messages[0].text.toStdString();
            EXPECT_EQ(w.Label->text(), "Tidak ada watermark ditemukan");
            EXPECT_FALSE(w.WMPreview->isVisibleTo(&w));
            EXPECT_FALSE(w.rincian->isVisibleTo(&w));
        }
    }
    // Back in the byte-echo mode the window asks for all three files again.
    w.ModeGema->trigger();
    // The captions must lose their "optional" and "not needed" notes, since the byte-echo mode
    // does need these files.
    EXPECT_EQ(w.jLabel4->text(), "Nama File MP3 :");
    EXPECT_EQ(w.jLabel5->text(), "Nama File Watermark Asal :");
}

// A copy placed in short runs (a tempo change) says so, and a pitch shift gives its cents; a plain
// mapping says neither.
TEST(RobustDecodeText, MappingNamesShortRunsAndPitch) {
    // The text functions are called on a hand-filled struct, without window or audio, so the
    // figures are known exactly.
    sonavell::RobustDiagnostics d;
    d.suspectSeconds = 60.0;
    d.mappedSeconds = 48.2;
    d.speed = 1.03;
    d.cuts = 2;
    // Seconds are printed with one decimal and speed with three, so 1.03 becomes 1.030. Runs and
    // pitch are still at their defaults here and must add no words.
    EXPECT_EQ(sonavell::gui::DecodeRobustReading::mappingText(d),
              "terpetakan 48.2 dtk dari 60.0 dtk, kecepatan 1.030, 2 potongan");
    d.runs = true;
    EXPECT_EQ(sonavell::gui::DecodeRobustReading::mappingText(d),
              "terpetakan 48.2 dtk dari 60.0 dtk, kecepatan 1.030, 2 potongan, dalam penggalan pendek");
    // Cents are 1200 times the base-2 logarithm of the scale. Two to the power of -50/1200 is
    // about 0.9715, which must be shown as -50, with the sign kept.
    d.scale = std::pow(2.0, -50.0 / 1200.0);
    EXPECT_TRUE(sonavell::gui::DecodeRobustReading::mappingText(d).endsWith(
        ", dalam penggalan pendek, nada -50 sen"));
    // The not-found message uses the same figures but begins them on a new line with a capital
    // letter, "Terpetakan" in place of "terpetakan".
    EXPECT_TRUE(sonavell::gui::DecodeRobustReading::notFoundText(d).startsWith(
        "Tidak ada watermark ditemukan.\nTerpetakan 48.2 dtk"))
        << sonavell::gui::DecodeRobustReading::notFoundText(d).toStdString();
}

}  // namespace
