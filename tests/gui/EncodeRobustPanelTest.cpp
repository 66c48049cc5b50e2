// Robust mode's options panel: the strength it puts into a request, the chosen cover's capacity measured
// on its own worker, the refusal it makes before decoding, and its words after a save.
#include <gtest/gtest.h>

#include <QFrame>
#include <QRadioButton>
#include <QSignalSpy>

#include "GUI/EncodeRobustPanel.h"
#include "gui/GuiWait.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace {

using sonavell::RobustStrength;
using sonavell::test::waitInGui;

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Members are built in declaration order: the frame before the panel that takes its address, and
// the spy last of the three, so it records only signals sent after the panel's constructor has
// finished. Until one arrives, both helpers return an empty string.
class EncodeRobustPanel : public ::testing::Test {
protected:
    EncodeRobustPanel() { frame.resize(250, 210); }
    // The latest capacity line the panel showed.
    QString shownCapacity() const { return spy.isEmpty() ? QString() : spy.last().at(0).toString(); }
    QString shownTip() const { return spy.isEmpty() ? QString() : spy.last().at(1).toString(); }

    QFrame frame;
    sonavell::gui::EncodeRobustPanel panel{&frame};
    QSignalSpy spy{&panel, &sonavell::gui::EncodePanel::capacityShown};
    sonavell::test::TempDir dir;
};

TEST_F(EncodeRobustPanel, FillsTheChosenStrength) {
    // Read before the loop, which changes the selection.
    EXPECT_EQ(panel.chosenIndex(), 1u) << "normal is the default";
    const RobustStrength order[] = {RobustStrength::Gentle, RobustStrength::Normal, RobustStrength::Dense};
    for (std::size_t i = 0; i < 3; ++i) {
        panel.choices.at(i)->setChecked(true);
        // A fresh request each turn, so a strength left by the previous turn cannot make the
        // comparison pass.
        sonavell::EmbedRequest request;
        panel.fill(request);
        EXPECT_EQ(request.strength, order[i]) << i;
        EXPECT_EQ(request.blind.strength, sonavell::BlindSettings{}.strength) << "only robust's part";
    }
    EXPECT_EQ(panel.missingChoice(), "Anda belum memilih kekuatan");
}

TEST_F(EncodeRobustPanel, MeasuresTheCoverAndRefusesAPayloadOverItsCapacityBeforeDecoding) {
    panel.showCover({});
    EXPECT_EQ(shownCapacity(), "Kapasitas: pilih berkas MP3");

    sonavell::test::writeMp3(dir / "cover.mp3", sonavell::test::musicPcm(44100, 2, 10.0, 5), 44100, 2);
    // The expected figures come from a direct scan of the same file, so the test holds no capacity
    // number that would change with the encoder.
    const auto info = sonavell::coverInfo(dir / "cover.mp3");
    ASSERT_TRUE(info) << info.error();
    panel.showCover(q(dir / "cover.mp3"));
    // Read as soon as showCover returns, so the placeholder must be shown by that call itself and
    // not by the worker's result.
    EXPECT_EQ(shownCapacity(), "Kapasitas: dihitung...");
    // Both conditions matter: the worker may have ended while the line still shows the
    // placeholder.
    ASSERT_TRUE(
        waitInGui([&] { return !panel.isMeasuring() && shownCapacity() != "Kapasitas: dihitung..."; }));
    ASSERT_TRUE(panel.measuredCover());
    const std::int64_t normal = info->capacity(RobustStrength::Normal);
    const std::int64_t dense = info->capacity(RobustStrength::Dense);
    EXPECT_EQ(shownCapacity(), QString("Kapasitas: %1 byte (Normal)").arg(normal));
    // No wait follows: a change of strength must update the line at once from the cover already
    // measured.
    panel.choices[2]->setChecked(true);
    EXPECT_EQ(shownCapacity(), QString("Kapasitas: %1 byte (Padat)").arg(dense));

    // The limit is inclusive, and a refusal returns the capacity itself. With a normal capacity of
    // 100, a size of 100 gives nullopt and 101 gives 100. Dense is still the checked button here,
    // so the Normal rows also show that the strength is taken from the request, not from the
    // selection.
    struct Case {
        RobustStrength strength;
        std::int64_t size;
        std::optional<std::int64_t> refused;
    } cases[] = {{RobustStrength::Normal, normal, std::nullopt},
                 {RobustStrength::Normal, normal + 1, normal},
                 {RobustStrength::Dense, dense, std::nullopt},
                 {RobustStrength::Dense, dense + 1, dense}};
    for (const auto& c : cases) {
        sonavell::EmbedRequest request;
        request.strength = c.strength;
        EXPECT_EQ(panel.knownCapacity(request, c.size), c.refused) << c.size;
    }

    // A cover whose scan fails: said on the line, its reason in the tip; the task checks the size then.
    sonavell::test::writeBytes(dir / "rusak.mp3", std::vector<uint8_t>(4000, 'x'));
    panel.showCover(q(dir / "rusak.mp3"));
    ASSERT_TRUE(
        waitInGui([&] { return !panel.isMeasuring() && shownCapacity() != "Kapasitas: dihitung..."; }));
    EXPECT_EQ(shownCapacity(), "Kapasitas: berkas MP3 tidak terbaca");
    EXPECT_FALSE(shownTip().isEmpty());
    sonavell::EmbedRequest request;
    // 1 << 30 is 1073741824 bytes, a size the first cover's capacity would refuse if it were still
    // remembered. An unreadable cover has no known capacity, so nullopt is expected.
    EXPECT_FALSE(panel.knownCapacity(request, 1 << 30));
}

TEST_F(EncodeRobustPanel, NamesTheRuleAndTheFiguresOfTheSavedFile) {
    sonavell::EmbedRequest request;
    request.strength = RobustStrength::Dense;
    EXPECT_EQ(panel.sizeRule(request), "tahan kompresi, Padat");
    EXPECT_FALSE(panel.capsByCoverSize());
    EXPECT_FALSE(panel.writesCompanion());
    ASSERT_EQ(panel.saveFilters().size(), 3u) << "MP3, WAVE and FLAC";
    EXPECT_TRUE(panel.coverFilters().at(0).acceptName("master.flac"));

    // The report is filled by hand, with no embedding run. The detail text takes 12 and 40 from
    // the payload and capacity, rounds 20.26 to 20.3, and names WAVE, to which only the .wav path
    // points among the values set here.
    sonavell::WatermarkReport saved;
    sonavell::RobustEmbedOutcome robust;
    robust.report.payloadBytes = 12;
    robust.report.capacity = 40;
    robust.report.snrDb = 20.26;
    saved.outcome = robust;
    saved.output = "/musik/hasil.wav";
    EXPECT_EQ(panel.savedDetail(request, saved),
              " (tahan kompresi, Padat, 12 dari 40 byte, SNR 20.3 dB, lossless WAVE)");
}

}  // namespace
