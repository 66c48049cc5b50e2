#pragma once
// The windows' own widgets.
#include <QProgressBar>
#include <QSlider>

class QStyleOptionSlider;

namespace sonavell::gui {

// A horizontal slider with its tick values written under the ticks (QSlider paints no labels).
class LabeledSlider : public QSlider {
    Q_OBJECT
public:
    explicit LabeledSlider(QWidget* parent);

protected:
    static constexpr int kLabelHeight = 13;
    // The track and ticks live in the upper part; painting and mouse hits both go through here.
    void initStyleOption(QStyleOptionSlider* option) const override;
    void paintEvent(QPaintEvent* event) override;
};

// A progress bar with a 1-pixel black line around it; the style keeps drawing the bar and its busy animation.
class BorderedProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit BorderedProgressBar(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace sonavell::gui
