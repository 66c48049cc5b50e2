// Byte-echo mode's options panel: the preset and the delay it puts into a request, and its words after a
// save.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include "GUI/EncodeEchoPanel.h"

namespace {

using sonavell::gui::EncodeEchoPanel;

TEST(EncodeEchoPanel, FillsTheChosenPresetAndDelay) {
    QFrame frame;
    frame.resize(250, 210);
    EncodeEchoPanel panel(&frame);
    EXPECT_FALSE(panel.chosenIndex()) << "no amplitude until one is chosen";
    EXPECT_EQ(panel.missingChoice(), "Anda belum memilih nilai alpha");
    // The delays lie on the slider's ticks, so the value read back equals the value set.
    struct Case {
        std::size_t choice;
        int delay;
        double alpha;
    } cases[] = {{0, 500, 0.3}, {1, 700, 0.5}, {2, 1000, 0.8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        panel.choices.at(c.choice)->setChecked(true);
        panel.Delay->setValue(c.delay);
        // A new request for each case, so that no figure of the case before can satisfy the
        // checks.
        sonavell::EmbedRequest request;
        panel.fill(request);
        EXPECT_EQ(panel.chosenIndex(), c.choice);
        EXPECT_DOUBLE_EQ(request.echo.alpha, c.alpha);
        EXPECT_EQ(request.echo.delayMicros, c.delay);
        EXPECT_EQ(request.strength, sonavell::EmbedRequest{}.strength) << "only byte-echo's part is filled";
    }
}

TEST(EncodeEchoPanel, TheCoverSizeRuleAppliesAndTheTasksRefusalIsAPlainFailure) {
    QFrame frame;
    frame.resize(250, 210);
    EncodeEchoPanel panel(&frame);
    panel.choices[0]->setChecked(true);
    sonavell::EmbedRequest request;
    panel.fill(request);
    EXPECT_TRUE(panel.capsByCoverSize());
    // Even a watermark of 1 << 30 bytes gets no capacity from the panel: the refusal is left to
    // the task, and sizeRule has no words for it.
    EXPECT_FALSE(panel.knownCapacity(request, 1 << 30));
    EXPECT_TRUE(panel.sizeRule(request).isEmpty());
    EXPECT_TRUE(panel.printsFailure());
    EXPECT_TRUE(panel.writesCompanion());
    ASSERT_EQ(panel.saveFilters().size(), 1u) << "the MP3 alone: the companion goes beside it";
    EXPECT_FALSE(panel.coverFilters().at(0).acceptName("lagu.wav"));
}

TEST(EncodeEchoPanel, ReadsTheEmbeddingsDelayAndNamesTheCompanionAndBitRate) {
    QFrame frame;
    frame.resize(250, 210);
    EncodeEchoPanel panel(&frame);
    sonavell::MarkedAudio marked;
    marked.format.sampleRate = 48000.0f;
    // std::get throws unless the report's outcome already holds a StreamEmbedOutcome, so this line
    // relies on a new MarkedAudio starting with that alternative.
    std::get<sonavell::StreamEmbedOutcome>(marked.report.outcome).delay.nilaiDelay = 33.6;
    // The panel takes its figures from the report and not from its slider, which nobody moved
    // here. 33.6 is what 700 microseconds come to at 48000 Hz: 700 / 1000 * 48000 / 1000 samples.
    panel.embedded(marked);
    EXPECT_EQ(panel.decodedFormat.sampleRate, 48000.0f);
    EXPECT_EQ(panel.sampleRate, 48000.0f);
    EXPECT_DOUBLE_EQ(panel.nilaiDelay, 33.6);

    struct Case {
        // A default LameBitrate stands for no choice and is worded as LAME's default, while {192,
        // -1} is worded as chosen. The companion is named without its folder.
        sonavell::LameBitrate written;
        QString detail;
    } cases[] = {{{}, " dan lagu.wav (MP3 128 kbit/s, bawaan LAME)"},
                 {{192, -1}, " dan lagu.wav (MP3 192 kbit/s, dipilih)"}};
    for (const auto& c : cases) {
        sonavell::WatermarkReport saved;
        saved.output = "/musik/lagu.mp3";
        saved.companion = "/musik/lagu.wav";
        saved.written = c.written;
        saved.rate = 44100;
        saved.channels = 2;
        EXPECT_EQ(panel.savedDetail({}, saved), c.detail);
    }
    EXPECT_EQ(panel.defaultBitrate(), "bawaan LAME");
}

}  // namespace
