/*
 * Picks the reading for a watermark mode and turns an extraction report into the texts that the
 * Decode window shows. readingFor hands out one shared object for a mode; the base class gives the
 * default answers, and the robust and blind readings replace those that depend on their detector's
 * figures. A report must come from a run of the reading's own mode, since each reading asks it for
 * that mode's figures. The robust and blind notFound always return a text without looking whether
 * a mark was found, so they fit only a run that found none.
 */
#include "GUI/DecodeReading.h"

#include <cmath>

#include "audio/ManipulasiMP3.h"

namespace sonavell::gui {

const DecodeReading& readingFor(WatermarkMode mode) {
    // One a mode: a new mode adds its reading here.
    static const DecodeEchoReading echo;
    static const DecodeRobustReading robust;
    static const DecodeBlindReading blind;
    // The lookup compares mode() instead of using the mode as an index, so the order of this table
    // doesn't matter.
    static const DecodeReading* const readings[] = {&echo, &robust, &blind};
    for (const DecodeReading* r : readings) {
        if (r->mode() == mode) return *r;
    }
    // A mode without an entry in the table gets the byte-echo reading, so the returned reference
    // is valid for any value.
    return echo;
}

const std::vector<MyFileFilter>& DecodeReading::audioFilters() const {
    // Static, because the caller gets a reference that must outlive this call.
    static const std::vector<MyFileFilter> f{{"mp3", "MP3 Format"}};
    return f;
}

QString DecodeReading::markedPrefix() const { return tr("Berkas MP3 : "); }

// Byte-echo mode has no figures to show: its detector failed, as any failure.
std::optional<QString> DecodeReading::notFound(const ExtractReport& report) const {
    (void)report;
    return std::nullopt;
}

// Anything that isn't text counts as a GIF image, so there are just two possible answers here.
std::string DecodeReading::extOf(const ExtractReport& report) const {
    return report.isText() ? "txt" : "gif";
}

// Whole bytes only: a 5-byte payload gives 40 bits. The size is widened before the multiplication,
// so the product is computed in 64 bits.
std::int64_t DecodeReading::bitsOf(const ExtractReport& report) const {
    return 8 * static_cast<std::int64_t>(report.bytes.size());
}

QString DecodeReading::details(const ExtractReport& report) const {
    (void)report;
    return {};
}

// ---- robust and blind mode ----

const std::vector<MyFileFilter>& DecodeAudioReading::audioFilters() const {
    static const std::vector<MyFileFilter> f{
        {ManipulasiMP3::anyAudioExtensions(), "Audio / Video Format (MP3, WAVE, FLAC, M4A, Ogg, ...)"}};
    return f;
}

QString DecodeAudioReading::markedPrefix() const { return tr("Berkas bertanda : "); }

// ---- robust mode ----

namespace {

// Gentle and normal differ only in the echo's amplitude, which a codec lowers: one class when found.
QString strengthLabel(RobustFoundStrength s) {
    return s == RobustFoundStrength::Dense ? DecodeRobustReading::tr("Padat")
                                           : DecodeRobustReading::tr("Halus/Normal");
}

}  // namespace

std::optional<QString> DecodeRobustReading::notFound(const ExtractReport& report) const {
    return notFoundText(report.as<RobustExtractFigures>().diagnostics);
}

QString DecodeRobustReading::details(const ExtractReport& report) const {
    return tr("Tahan kompresi, kekuatan %1, %2")
        .arg(strengthLabel(report.as<RobustExtractFigures>().strength))
        .arg(mappingText(report.as<RobustExtractFigures>().diagnostics));
}

// Builds the sentence in pieces, with the last two only when they apply. The plain case reads like
// "terpetakan 12.5 dtk dari 30.0 dtk, kecepatan 1.000, 2 potongan". Both details and notFoundText
// use it, so a change of wording shows up in both.
QString DecodeRobustReading::mappingText(const RobustDiagnostics& d) {
    QString s = tr("terpetakan %1 dtk dari %2 dtk, kecepatan %3, %4 potongan")
                    .arg(d.mappedSeconds, 0, 'f', 1)
                    .arg(d.suspectSeconds, 0, 'f', 1)
                    .arg(d.speed, 0, 'f', 3)
                    .arg(d.cuts);
    if (d.runs) {
        s += tr(", dalam penggalan pendek");
        // A shift below half a cent would print as "+0" or "-0", so it is left out. asprintf
        // supplies the plus sign that arg doesn't write: 12.3 becomes "+12".
        if (std::abs(d.pitchCents()) >= 0.5)
            s += tr(", nada %1 sen").arg(QString::asprintf("%+.0f", d.pitchCents()));
    }
    // One place needs no remark. With places = 3 and readAt = 2 the text says that 3 places repeat
    // the part and the second was read; readAt = 0 selects the wording for none read.
    if (d.places > 1) {
        s += d.readAt
                 ? tr("; %1 tempat mengulang bagian ini, terbaca di tempat ke-%2").arg(d.places).arg(d.readAt)
                 : tr("; %1 tempat mengulang bagian ini, tak satu pun terbaca").arg(d.places);
    }
    return s;
}

QString DecodeRobustReading::notFoundText(const RobustDiagnostics& d) {
    QString mapped = mappingText(d);
    // Relies on mappingText never returning an empty string, which its fixed opening words ensure;
    // a translation must keep it so.
    mapped[0] = mapped[0].toUpper();  // it begins the line
    // fit is a fraction shown as a percentage: 0.97 gives "97%". The bare percent sign after %4 is
    // literal text and takes no argument.
    QString s = tr("Tidak ada watermark ditemukan.\n%1; geser penjajaran %2 sampel, penguatan kanal %3, "
                   "kecocokan dengan berkas asal %4%, kekuatan gema %5 (sekitar 1 berarti tanpa gema): ")
                    .arg(mapped)
                    .arg(d.lag)
                    .arg(d.gain, 0, 'f', 2)
                    .arg(100.0 * d.fit, 0, 'f', 0)
                    .arg(d.strength, 0, 'f', 2);
    // Tested before the switch, so a copy of which little maps gets this hint in place of the
    // unmarked or degraded verdict. A wrong original is excluded and keeps its own verdict below.
    if (d.finding() != RobustFinding::WrongOriginal && d.littleMaps())
        return s + tr("audio dari berkas asal ini menurut kerasnya suara, tetapi tidak sampel demi sampel "
                      "(tempo atau nada diubah?), tanpa tanda yang terbaca.");
    switch (d.finding()) {
        case RobustFinding::WrongOriginal:
            return s + tr("berkas bertanda tidak cocok dengan berkas asal ini.");
        case RobustFinding::Unmarked:
            return s +
                   tr("audio dari berkas asal ini, tanpa tanda yang terbaca (tidak ada gema tahan kompresi, "
                      "berkas tampaknya tidak bertanda).");
        // Leaves the switch for the return below it, which therefore serves as the closing verdict
        // as well.
        case RobustFinding::Degraded:
            break;
    }
    return s +
           tr("audio dari berkas asal ini, tanpa tanda yang terbaca (ada gema, tetapi terlalu rusak untuk "
              "dibaca).");
}

// ---- blind mode ----

std::optional<QString> DecodeBlindReading::notFound(const ExtractReport& report) const {
    return notFoundText(report.as<BlindDetection>());
}

QString DecodeBlindReading::details(const ExtractReport& report) const {
    const BlindDetection& b = report.as<BlindDetection>();
    return tr("Tanpa berkas asli: skor pilot %1, kecepatan %2, tempo %3, nada %4 sen, kualitas bit %5")
        .arg(b.pilotZ, 0, 'f', 1)
        .arg(b.speed, 0, 'f', 4)
        .arg(b.tempo, 0, 'f', 4)
        .arg(QString::asprintf("%+.0f", b.pitchCents))
        .arg(b.quality, 0, 'f', 2);
}

// Uses only the pilot score; speed, tempo, pitch and bit quality appear in details, for a mark
// that was found.
QString DecodeBlindReading::notFoundText(const BlindDetection& d) {
    return tr("Tidak ada watermark ditemukan.\nSkor pilot terbaik %1 (audio tanpa tanda mencapai sekitar 5): "
              "berkas ini tidak membawa watermark tanpa berkas asli dengan kunci bawaan, atau tanda itu "
              "terlalu rusak untuk dibaca.")
        .arg(d.pilotZ, 0, 'f', 1);
}

}  // namespace sonavell::gui
