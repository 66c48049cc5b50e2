/*
 * Adds custom painting on top of two Qt widgets: tick values below a slider and a black outline
 * around a progress bar. The base class paints first in both, so the additions lie over its
 * output.
 */
#include "GUI/Widgets.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

namespace sonavell::gui {

LabeledSlider::LabeledSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void LabeledSlider::initStyleOption(QStyleOptionSlider* option) const {
    QSlider::initStyleOption(option);
    // The bottom strip is kept for the labels; max stops the height going negative in a very short
    // widget.
    option->rect.setHeight(std::max(0, height() - kLabelHeight));
}

void LabeledSlider::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    // Also protects the loop below, which would not advance with an interval of 0.
    if (tickInterval() <= 0) return;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    QPainter p(this);
    QFont f = font();
    f.setPixelSize(10);
    p.setFont(f);
    const QFontMetrics fm(f);
    for (int v = minimum(); v <= maximum(); v += tickInterval()) {
        // The handle's centre starts half a handle inside the groove. With groove x 0, width 200,
        // handle 10 and range 0 to 100, value 50 lands at 0 + 5 + 95 = 100.
        const int x =
            groove.x() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), v, span);
        const QString text = QString::number(v);
        const int w = fm.horizontalAdvance(text);
        // Keeps the end labels inside the widget: a 20-pixel text centred on x = 5 would start at
        // -5 and is moved to 0.
        const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w));
        p.drawText(QRect(left, height() - kLabelHeight, w, kLabelHeight), Qt::AlignCenter, text);
    }
}

BorderedProgressBar::BorderedProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(true);
    setFormat("");
}

void BorderedProgressBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    QPainter p(this);
    p.setPen(Qt::black);
    // A 1-pixel outline extends one pixel past the rectangle's width and height, so without the -1
    // its right and bottom edges would be clipped.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace sonavell::gui
