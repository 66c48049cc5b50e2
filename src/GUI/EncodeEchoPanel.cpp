/*
 * Adds a delay slider to the three alpha choices and carries both values into the embedding
 * request. Once an embedding has finished, embedded() keeps the audio's format and delay, while
 * the ending of the saved message is built from the save report alone.
 */
#include "GUI/EncodeEchoPanel.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>

#include "GUI/Widgets.h"
#include "watermark/echo/EchoOutcome.h"

namespace sonavell::gui {

EncodeEchoPanel::EncodeEchoPanel(QWidget* frame)
    : EncodePanel(frame, tr("Nilai Alpha"),
                  {{tr("Continues Musical Audio Signal"), {}},
                   {tr("Fast Speech Audio Signal"), {}},
                   {tr("Slow Speech Audio Signal"), {}}}) {
    jLabel3 = new QLabel(tr("Nilai Delay (mikrosekon)"), this);
    jLabel3->setObjectName("jLabel3");
    jLabel3->setGeometry(10, 130, 150, 14);
    Delay = new LabeledSlider(this);
    Delay->setObjectName("Delay");
    Delay->setRange(500, 1000);
    Delay->setValue(500);
    Delay->setSingleStep(100);
    Delay->setPageStep(100);
    Delay->setTickInterval(100);
    Delay->setTickPosition(QSlider::TicksBelow);
    Delay->setToolTip(tr("Set Nilai Delay"));
    Delay->setGeometry(40, 160, 180, 40);
    // Only the tick values are usable delays: a value between ticks moves to the nearest one.
    connect(Delay, &QSlider::valueChanged, this, [this](int v) {
        // Integer division rounds to the nearest hundred, halves up: 649 becomes 600 and 650
        // becomes 700. Both ends of the range are multiples of 100, so the result stays inside it.
        // setValue() runs this slot again, where the value already equals its snapped form and the
        // recursion ends.
        const int snapped = (v + 50) / 100 * 100;
        if (snapped != v) Delay->setValue(snapped);
    });
}

double EncodeEchoPanel::alpha() const {
    const auto chosen = chosenIndex();
    // The choice's index selects the preset, so kAlphaPresets must follow the order of the labels
    // in the constructor.
    return chosen ? kAlphaPresets.at(*chosen) : 0.0;
}

QString EncodeEchoPanel::missingChoice() const { return tr("Anda belum memilih nilai alpha"); }

void EncodeEchoPanel::fill(EmbedRequest& request) const { request.echo = {alpha(), Delay->value()}; }

void EncodeEchoPanel::embedded(const MarkedAudio& marked) {
    decodedFormat = marked.format;
    sampleRate = marked.format.sampleRate;
    // std::get throws unless the outcome is a byte-echo one; EncodeGUI keeps the Mode menu
    // disabled during the task, so the panel still matches.
    nilaiDelay = std::get<StreamEmbedOutcome>(marked.report.outcome).delay.nilaiDelay;
}

QString EncodeEchoPanel::savedDetail(const EmbedRequest& request, const WatermarkReport& saved) const {
    (void)request;
    // Only the file name, because the window has already put the MP3's full path before this text.
    const QString companion =
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(saved.companion.string()))).fileName();
    return tr(" dan ") + companion + " (MP3 " + QString::fromStdString(saved.bitrateText()) +
           (saved.written.lameDefault() ? tr(", bawaan LAME") : tr(", dipilih")) + ")";
}

QString EncodeEchoPanel::defaultBitrate() const { return tr("bawaan LAME"); }

}  // namespace sonavell::gui
