#pragma once
// Looks shared by the windows.
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QString>

namespace sonavell::gui {

// Window fonts are sized in pixels, so the text fits the fixed control bounds at any screen DPI.
inline QFont pixelFont(const QString& family, int pixels, bool bold = false) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// A one-pixel black line around a frame. Done with the frame's own style, not a style sheet: a style
// sheet on a panel stops the window font from reaching the controls inside it.
inline void lineBorder(QFrame* f) {
    f->setFrameStyle(QFrame::Box | QFrame::Plain);
    f->setLineWidth(1);
    QPalette p = f->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    f->setPalette(p);
}

}  // namespace sonavell::gui
