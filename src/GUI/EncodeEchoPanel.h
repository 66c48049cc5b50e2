#pragma once
// Byte-echo mode's options: the echo's amplitude as one of three presets and its delay on a slider. The
// watermark is kept in a companion WAVE file, and may be no larger than the cover's size / 400.
#include "GUI/EncodePanel.h"
#include "base/PcmFormat.h"

class QSlider;

namespace sonavell::gui {

class EncodeEchoPanel : public EncodePanel {
    Q_OBJECT
public:
    explicit EncodeEchoPanel(QWidget* frame);

    QLabel* jLabel3 = nullptr;  // over the delay
    QSlider* Delay = nullptr;   // microseconds, 500 to 1000 in steps of 100

    // The chosen preset's amplitude; 0 before a choice.
    double alpha() const;

    // The latest finished embedding's cover format and delay in samples.
    PcmFormat decodedFormat;
    float sampleRate = 0.0f;
    double nilaiDelay = 0.0;

    WatermarkMode mode() const override { return WatermarkMode::ByteEcho; }
    bool capsByCoverSize() const override { return true; }
    QString missingChoice() const override;
    void fill(EmbedRequest& request) const override;
    bool printsFailure() const override { return true; }
    void embedded(const MarkedAudio& marked) override;
    bool writesCompanion() const override { return true; }
    QString savedDetail(const EmbedRequest& request, const WatermarkReport& saved) const override;
    QString defaultBitrate() const override;
};

}  // namespace sonavell::gui
