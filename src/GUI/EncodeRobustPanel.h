#pragma once
// Robust mode's options: the strength (gentle, normal, dense), and the capacity of the chosen cover at that
// strength, measured on a worker of the panel's own once the cover is chosen.
#include <optional>

#include "GUI/EncodePanel.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell::gui {

class WorkerJob;

class EncodeRobustPanel : public EncodeStrengthPanel {
    Q_OBJECT
public:
    explicit EncodeRobustPanel(QWidget* frame);

    std::optional<RobustStrength> chosenStrength() const;
    // The chosen cover's measure, once its scan has ended.
    const std::optional<RobustCoverInfo>& measuredCover() const { return measured_; }
    // The strength as the window names it: "Halus", "Normal", "Padat".
    static QString strengthLabel(RobustStrength strength);

    WatermarkMode mode() const override { return WatermarkMode::Robust; }
    void showCover(const QString& cover) override;
    bool isMeasuring() const override;
    void fill(EmbedRequest& request) const override;
    std::optional<std::int64_t> knownCapacity(const EmbedRequest& request, std::int64_t size) const override;
    QString sizeRule(const EmbedRequest& request) const override;
    QString note(const EmbedRequest& request, const WatermarkReport& marked) const override;

private:
    void measureCover();
    void coverMeasured(const QString& file, const Result<RobustCoverInfo>& info);
    void showCapacity();

    QString cover_;
    WorkerJob* scan_ = nullptr;
    QString measuredFile_;  // the cover of measured_ or measureError_
    std::optional<RobustCoverInfo> measured_;
    QString measureError_;
};

}  // namespace sonavell::gui
