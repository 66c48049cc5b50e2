#pragma once
// How a text watermark's bytes are shown: as UTF-8 when they are valid UTF-8 (most text files today), else
// one character per byte (ISO-8859-1). Only the showing changes; the bytes embedded and written do not.
#include <QString>
#include <QStringDecoder>
#include <string_view>

namespace sonavell::gui {

inline bool isUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))).operator QString();
    return !decoder.hasError();
}

inline QString shownText(std::string_view bytes) {
    const auto view = QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return isUtf8(bytes) ? QString::fromUtf8(view) : QString::fromLatin1(view);
}

}  // namespace sonavell::gui
