#pragma once
#include <QFont>
#include <QString>

namespace sonavell::gui {

// Window fonts are sized in pixels, so the text fits the fixed control bounds at any screen DPI.
inline QFont pixelFont(const QString& family, int pixels, bool bold = false) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

}  // namespace sonavell::gui
