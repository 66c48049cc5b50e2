#pragma once
// How the Decode window reads one mode's mark: the files its choosers take, and the mode's words for what
// the detector found. A reading holds no state and no widget, so the extraction's worker may use it after
// the window has gone; readingFor is the one table of them.
#include <QCoreApplication>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "GUI/MyFileFilter.h"
#include "watermark/WatermarkExtract.h"

namespace sonavell::gui {

class DecodeReading {
    Q_DECLARE_TR_FUNCTIONS(sonavell::gui::DecodeReading)
public:
    virtual ~DecodeReading() = default;

    virtual WatermarkMode mode() const = 0;
    // The choosers' filters for the marked file and the original, and the status line's words for the
    // marked file.
    virtual const std::vector<MyFileFilter>& audioFilters() const;
    virtual QString markedPrefix() const;
    // A run that read the audio but found no mark: the dialog's text; none when it is shown as a failure.
    virtual std::optional<QString> notFound(const ExtractReport& report) const;
    // A found mark's type ("txt" for a text) and its length in bits; by default as the mark says.
    virtual std::string extOf(const ExtractReport& report) const;
    virtual std::int64_t bitsOf(const ExtractReport& report) const;
    // What the detector saw, beside the result; empty for nothing.
    virtual QString details(const ExtractReport& report) const;
};

// The reading of `mode`, for the program's lifetime.
const DecodeReading& readingFor(WatermarkMode mode);

// Byte-echo mode: the marked MP3's companion WAVE file, read with the original MP3 and the watermark file,
// whose extension and size say the kind and length.
class DecodeEchoReading : public DecodeReading {
public:
    WatermarkMode mode() const override { return WatermarkMode::ByteEcho; }
    std::string extOf(const ExtractReport& report) const override {
        return report.as<EchoExtractFigures>().ext;
    }
    std::int64_t bitsOf(const ExtractReport& report) const override {
        return report.as<EchoExtractFigures>().bits;
    }
};

// Robust and blind mode read the marked file itself, in any format the gateway reads; the mark says its
// own kind and length.
class DecodeAudioReading : public DecodeReading {
    Q_DECLARE_TR_FUNCTIONS(sonavell::gui::DecodeAudioReading)
public:
    const std::vector<MyFileFilter>& audioFilters() const override;
    QString markedPrefix() const override;
};

class DecodeRobustReading : public DecodeAudioReading {
    Q_DECLARE_TR_FUNCTIONS(sonavell::gui::DecodeRobustReading)
public:
    WatermarkMode mode() const override { return WatermarkMode::Robust; }
    std::optional<QString> notFound(const ExtractReport& report) const override;
    QString details(const ExtractReport& report) const override;

    // "Tidak ada watermark ditemukan" and what the detector saw, in Indonesian.
    static QString notFoundText(const RobustDiagnostics& d);
    // Where the copy maps onto the original (seconds, speed, cuts; short runs and the pitch shift when it
    // was placed so).
    static QString mappingText(const RobustDiagnostics& d);
};

class DecodeBlindReading : public DecodeAudioReading {
    Q_DECLARE_TR_FUNCTIONS(sonavell::gui::DecodeBlindReading)
public:
    WatermarkMode mode() const override { return WatermarkMode::Blind; }
    std::optional<QString> notFound(const ExtractReport& report) const override;
    QString details(const ExtractReport& report) const override;

    // The same with the best pilot score.
    static QString notFoundText(const BlindDetection& d);
};

}  // namespace sonavell::gui
