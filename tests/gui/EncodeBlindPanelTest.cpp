// Blind mode's options panel: two strengths, the choice carried from the mode shown before, the fixed limit
// and its words after a save.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QFrame>
#include <QRadioButton>
#include <QSignalSpy>

#include "GUI/EncodeBlindPanel.h"
#include "GUI/EncodeEchoPanel.h"
#include "GUI/EncodeRobustPanel.h"

namespace {

using sonavell::BlindStrength;
using sonavell::gui::EncodeBlindPanel;

// Checks the button at `index` of `panel`, or none.
void choose(sonavell::gui::EncodePanel& panel, std::optional<std::size_t> index) {
    // An exclusive QButtonGroup refuses to uncheck its checked button, so exclusivity is lifted
    // while the buttons are cleared. With it left on, the case without a choice could not be set
    // up once a button had been checked.
    panel.group->setExclusive(false);
    for (QAbstractButton* b : panel.choices) b->setChecked(false);
    panel.group->setExclusive(true);
    if (index) panel.choices.at(*index)->setChecked(true);
}

// The frame is declared first because the three panels take its address when they are built.
// Members are destroyed in reverse order, so the panels go before the frame.
struct Panels {
    Panels() { frame.resize(250, 210); }
    QFrame frame;
    sonavell::gui::EncodeEchoPanel echo{&frame};
    sonavell::gui::EncodeRobustPanel robust{&frame};
    EncodeBlindPanel blind{&frame};
};

TEST(EncodeBlindPanel, TakesThePlaceChosenBeforeAndFillsItsStrength) {
    Panels p;
    ASSERT_EQ(p.blind.choices.size(), 2u);
    EXPECT_EQ(p.blind.chosenIndex(), 1u) << "normal is the default";
    struct Case {
        sonavell::gui::EncodePanel* previous;
        std::optional<std::size_t> chosenThere;
        BlindStrength strength;
    } cases[] = {
        {&p.echo, std::nullopt, BlindStrength::Normal}, {&p.echo, 0, BlindStrength::Gentle},
        {&p.robust, 2, BlindStrength::Normal},  // dense has no blind twin: the nearest, normal
        {&p.robust, 0, BlindStrength::Gentle},          {&p.robust, 1, BlindStrength::Normal},
    };
    // The blind panel is not reset between the cases. The expected strengths alternate (Normal,
    // Gentle, Normal, Gentle, Normal), so a call to takeChoiceOf that changed nothing would fail
    // from the second case on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosenThere ? static_cast<int>(*c.chosenThere) : -1);
        choose(*c.previous, c.chosenThere);
        p.blind.takeChoiceOf(*c.previous);
        sonavell::EmbedRequest request;
        p.blind.fill(request);
        EXPECT_EQ(request.blind.strength, c.strength);
        EXPECT_EQ(p.blind.chosenStrength(), c.strength);
    }
}

TEST(EncodeBlindPanel, ShowsItsLimitAndNamesItInRefusalsAndTheSavedStatus) {
    Panels p;
    // The spy must exist before showCover is called, since it records just what is emitted after
    // its construction.
    QSignalSpy shown(&p.blind, &sonavell::gui::EncodePanel::capacityShown);
    p.blind.showCover({});
    p.blind.showCover("/musik/lagu.flac");
    ASSERT_EQ(shown.size(), 2);
    // An empty path and a FLAC path give the same words: this limit does not depend on the cover.
    for (const auto& args : shown) EXPECT_EQ(args.at(0).toString(), "Batas: 16 byte (tanpa berkas asli)");

    sonavell::EmbedRequest request;
    p.blind.choices[0]->setChecked(true);
    p.blind.fill(request);
    EXPECT_FALSE(p.blind.capsByCoverSize());
    // 17 is one byte more than the limit of 16. Even then the panel returns no capacity of its
    // own.
    EXPECT_FALSE(p.blind.knownCapacity(request, 17)) << "the task refuses at once, before decoding";
    EXPECT_EQ(p.blind.sizeRule(request), "batas mode tanpa berkas asli");
    EXPECT_FALSE(p.blind.writesCompanion());

    sonavell::WatermarkReport saved;
    sonavell::BlindEmbedOutcome blind;
    blind.report.payloadBytes = 12;
    blind.report.snrDb = 33.04;
    saved.outcome = blind;
    // The bit rate stays at 192 for both outputs below. The second text still says FLAC, so the
    // words follow the output's extension and not this value.
    saved.written = {192, -1};
    saved.output = "/musik/hasil.mp3";
    EXPECT_EQ(p.blind.savedDetail(request, saved),
              " (tanpa berkas asli, Halus, 12 dari 16 byte, SNR 33.0 dB, 192 kbit/s)");
    saved.output = "/musik/hasil.flac";
    EXPECT_EQ(p.blind.savedDetail(request, saved),
              " (tanpa berkas asli, Halus, 12 dari 16 byte, SNR 33.0 dB, lossless FLAC)");
    EXPECT_EQ(p.blind.defaultBitrate(), "seperti sampul");
}

}  // namespace
