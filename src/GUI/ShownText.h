#pragma once
// How a text watermark's bytes are shown in the windows; the rule itself is the core's textAsUtf8.
#include <QString>
#include <span>
#include <string_view>

#include "watermark/shared/WatermarkPayload.h"

namespace sonavell::gui {

inline bool isUtf8(std::string_view bytes) {
    return isValidUtf8(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

inline QString shownText(std::string_view bytes) {
    return QString::fromStdString(
        textAsUtf8(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

}  // namespace sonavell::gui
