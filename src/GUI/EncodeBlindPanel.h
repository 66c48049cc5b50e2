#pragma once
// Blind mode's options: two strengths, and the fixed limit on the payload (a short ID), read back from the
// marked file alone.
#include <optional>

#include "GUI/EncodePanel.h"

namespace sonavell::gui {

class EncodeBlindPanel : public EncodeStrengthPanel {
    Q_OBJECT
public:
    explicit EncodeBlindPanel(QWidget* frame);

    std::optional<BlindStrength> chosenStrength() const;

    WatermarkMode mode() const override { return WatermarkMode::Blind; }
    void showCover(const QString& cover) override;
    void fill(EmbedRequest& request) const override;
    QString sizeRule(const EmbedRequest& request) const override;
    QString note(const EmbedRequest& request, const WatermarkReport& marked) const override;
};

}  // namespace sonavell::gui
