// The Encode window over the embedding facade: blind mode ("Tanpa berkas asli") with its limit and
// strengths, the bit-rate choice, progress in per cent and Batal at each stage.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "GUI/EncodeGUI.h"
#include "codec/MpegDecoder.h"
#include "gui/FakeDialogs.h"
#include "gui/GuiWait.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/blind/BlindTask.h"

namespace {

namespace fs = std::filesystem;
using sonavell::test::FakeDialogs;
using sonavell::test::waitInGui;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Every entry of a folder, hidden temporaries included; not the copy of a text watermark each Encode writes.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != "watermark.txt") names.push_back(e.path().filename().string());
    }
    // The order in which directory_iterator visits entries is unspecified, so without the sort two
    // listings of an unchanged folder could differ. Only names are compared, not contents.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own folder, cover and dialog answers, but the current directory belongs to
// the whole process. TearDown therefore restores it, and it runs before the members are destroyed,
// so the process has left the folder by the time dir goes.
class EncodeTaskWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the assertion: when SetUp fails fatally, GoogleTest skips the test body but
        // still calls TearDown, which needs this value.
        oldCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(q(dir.path())));  // watermark.txt goes here
        sonavell::test::writeMp3(dir / "cover.mp3", sonavell::test::musicPcm(44100, 2, 14.0, 41), 44100, 2);
    }
    void TearDown() override { QDir::setCurrent(oldCwd); }
    // Writes the characters alone, with no newline or terminator, so the string's length is the
    // payload size the tests count on.
    fs::path writeText(const std::string& name, const std::string& text) {
        sonavell::test::writeBytes(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
        return dir / name;
    }
    // The answers are queued in the order the two browse calls use them, cover first and then
    // watermark. Swapping either pair would hand the window the wrong file. Any answers left from
    // before are replaced.
    void choose(EncodeGUI& w, const fs::path& watermark, const std::string& cover = "cover.mp3") {
        dialogs.openAnswers = {FakeDialogs::approve(q(dir / cover)), FakeDialogs::approve(q(watermark))};
        w.BrowseActionPerformed();
        w.BrowseWMActionPerformed();
    }

    sonavell::test::TempDir dir;
    QString oldCwd;
    FakeDialogs dialogs;
};

TEST_F(EncodeTaskWindow, BlindModeShowsItsLimitRefusesMoreAndWritesAMarkReadWithoutTheOriginal) {
    EncodeGUI w;
    w.show();
    EXPECT_EQ(w.Bitrate->currentText(), "bawaan LAME") << "byte-echo mode keeps LAME's defaults";
    w.ModeButa->trigger();
    EXPECT_EQ(w.jLabel4->text(), "Kekuatan");
    EXPECT_EQ(w.alpha1->text(), "Halus: paling lembut");
    EXPECT_EQ(w.alpha2->text(), "Normal: tahan encode ulang");
    EXPECT_TRUE(w.alpha2->isChecked()) << "normal is the default";
    // The pointer is null in this mode, so code shared by the modes must test alpha3 before using
    // it.
    EXPECT_EQ(w.alpha3, nullptr) << "two strengths";
    EXPECT_FALSE(w.Delay->isEnabled());
    EXPECT_EQ(w.Kapasitas->text(), "Batas: 16 byte (tanpa berkas asli)");
    EXPECT_EQ(w.Bitrate->currentText(), "seperti sampul");

    // 17 bytes: refused with its size and the limit, nothing asked, nothing written.
    choose(w, writeText("panjang.txt", std::string(17, 'x')));
    // Taken after panjang.txt is written, so the later comparison shows only what the refused run
    // added.
    const auto before = entries(dir.path());
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "Berkas watermark lebih besar dari yang dapat disisipkan\n"
              "Ukuran watermark: 17 byte; kapasitas: 16 byte (batas mode tanpa berkas asli)");
    EXPECT_EQ(dialogs.saveCalls, 0);
    EXPECT_EQ(entries(dir.path()), before);

    // An ID at 192 kbit/s: per-cent progress while it runs, the rate on the status line and in the file.
    dialogs.messages.clear();
    const fs::path id = writeText("id.txt", "Penerima-042");
    // Only the watermark is chosen again; the window keeps cover.mp3 from the refused run, so one
    // answer is enough.
    dialogs.openAnswers = {FakeDialogs::approve(q(id))};
    w.BrowseWMActionPerformed();
    // findData looks up the item's stored value, not its label. It returns -1 if there is no such
    // item, which would clear the selection.
    w.Bitrate->setCurrentIndex(w.Bitrate->findData(192));
    // The name is given without an extension; the checks below expect hasil.mp3, so the save has
    // to add it.
    dialogs.saveAnswers = {FakeDialogs::approve(q(dir / "hasil"))};
    // Stays -1 if the bar is never seen counting. The wait's predicate samples it on each call,
    // and the test for a maximum of 100 leaves out Qt's indeterminate bar, whose minimum and
    // maximum are both 0.
    int bestPercent = -1;
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    EXPECT_TRUE(w.Batal->isEnabled());
    EXPECT_FALSE(w.Bitrate->isEnabled());
    ASSERT_TRUE(waitInGui([&] {
        if (w.bar->isVisible() && w.bar->maximum() == 100)
            bestPercent = std::max(bestPercent, w.bar->value());
        return !w.isEncoding();
    }));
    EXPECT_GT(bestPercent, 0) << "the bar counts per cent, not an indeterminate stripe";
    // messages[0] is evaluated only when the expectation fails, which means the list has an entry;
    // on success the empty list is not indexed.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();
    EXPECT_FALSE(w.Batal->isEnabled());
    // "Penerima-042" is 12 characters, hence 12 of 16 bytes. The SNR is measured, so any figure
    // matches, and the path is escaped because its dots and backslashes would otherwise act as
    // pattern syntax.
    EXPECT_TRUE(
        QRegularExpression("^Berkas MP3 telah disimpan: " +
                           QRegularExpression::escape(QDir::toNativeSeparators(q(dir / "hasil.mp3"))) +
                           " \\(tanpa berkas asli, Normal, 12 dari 16 byte, SNR [0-9.]+ dB, 192 "
                           "kbit/s\\)")
            .match(w.Label->text())
            .hasMatch())
        << w.Label->text().toStdString();
    // Reads the rate from the written file, so the status line is not the only evidence for it.
    EXPECT_EQ(sonavell::mpegBitrateClassOf(dir / "hasil.mp3")->kbps, 192);
    auto found = sonavell::blindExtractFile(dir / "hasil.mp3", sonavell::BlindKey{});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found->payload, sonavell::test::readBytes(id));
}

// Batal pressed at once (the embedding) and during the save, in each mode: nothing is left behind.
TEST_F(EncodeTaskWindow, BatalDuringTheEmbeddingOrTheSaveLeavesNothing) {
    // Long enough for a save that Batal can reach.
    sonavell::test::writeMp3(dir / "long.mp3", sonavell::test::musicPcm(44100, 2, 30.0, 43), 44100, 2);
    const fs::path wm = writeText("wm.txt", "Halo");
    // Pointers to members, because the actions belong to a window that is created anew on each
    // turn.
    for (QAction* EncodeGUI::*modeOf : {&EncodeGUI::ModeGema, &EncodeGUI::ModeTahan, &EncodeGUI::ModeButa}) {
        EncodeGUI w;
        w.show();
        (w.*modeOf)->trigger();
        SCOPED_TRACE((w.*modeOf)->text().toStdString());
        choose(w, wm, "long.mp3");
        if (!w.alpha2->isChecked()) w.alpha2->setChecked(true);
        const auto before = entries(dir.path());

        QTest::mouseClick(w.Encode, Qt::LeftButton);
        // No wait separates the two clicks, so the cancel falls in the embedding stage, before the
        // save chooser can open.
        QTest::mouseClick(w.Batal, Qt::LeftButton);
        ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
        EXPECT_EQ(dialogs.saveCalls, 0) << "no chooser after a cancelled embedding";
        EXPECT_EQ(w.Label->text(), "Dibatalkan: tidak ada berkas yang disimpan");
        EXPECT_TRUE(w.Encode->isEnabled());

        // The same window is used again, so a cancelled run must leave it able to start another
        // with the files already chosen.
        dialogs.saveAnswers = {FakeDialogs::approve(q(dir / "hasil"))};
        QTest::mouseClick(w.Encode, Qt::LeftButton);
        // Also ends when the whole run ends, so a save that is over too soon fails on the next
        // line instead of waiting for a timeout. isEncoding covers the save stage too, which is
        // why the wait after the cancel can rely on it.
        ASSERT_TRUE(waitInGui([&] { return w.isSaving() || !w.isEncoding(); }));
        ASSERT_TRUE(w.isSaving()) << "the save had not begun";
        QTest::mouseClick(w.Batal, Qt::LeftButton);
        ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
        EXPECT_EQ(w.Label->text(), "Dibatalkan: tidak ada berkas yang disimpan");
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(entries(dir.path()), before) << "neither file nor temporary";
        // The dialogs outlive the window, and this pass opened the chooser; without the reset the
        // next mode's check for no chooser would fail.
        dialogs.saveCalls = 0;
    }
}

}  // namespace
