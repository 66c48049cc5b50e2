/*
 * Supplies blind mode's side of the encode window from one table of strengths, which gives the
 * choices on offer, the value put in the request and the name shown in the result. The note takes
 * the strength from the request that was embedded, not from the current choice. The payload limit
 * is a constant, so no text here depends on the cover.
 */
#include "GUI/EncodeBlindPanel.h"

namespace sonavell::gui {

namespace {

// Must equal the context literal repeated in the table: QT_TRANSLATE_NOOP only marks a text, and
// the lookup happens later under this name.
constexpr char kContext[] = "sonavell::gui::EncodeBlindPanel";
constexpr StrengthText<BlindStrength> kStrengths[] = {
    {BlindStrength::Gentle, QT_TRANSLATE_NOOP("sonavell::gui::EncodeBlindPanel", "Halus"),
     QT_TRANSLATE_NOOP("sonavell::gui::EncodeBlindPanel", "Halus: paling lembut"),
     QT_TRANSLATE_NOOP(
         "sonavell::gui::EncodeBlindPanel",
         "Tanda paling lembut (sekitar 38 dB SNR); kurang tahan terhadap encode ulang bitrate rendah")},
    {BlindStrength::Normal, QT_TRANSLATE_NOOP("sonavell::gui::EncodeBlindPanel", "Normal"),
     QT_TRANSLATE_NOOP("sonavell::gui::EncodeBlindPanel", "Normal: tahan encode ulang"),
     QT_TRANSLATE_NOOP(
         "sonavell::gui::EncodeBlindPanel",
         "Bawaan (sekitar 33 dB SNR); bertahan pada encode ulang 64 kbit/s, potongan dan perubahan kecepatan "
         "kecil")},
};

}  // namespace

EncodeBlindPanel::EncodeBlindPanel(QWidget* frame)
    : EncodeStrengthPanel(frame, choicesOf(kStrengths, kContext)) {}

// fill() dereferences this without a test, so a strength must be chosen by then; EncodeGUI stops
// earlier while chosenIndex() is empty.
std::optional<BlindStrength> EncodeBlindPanel::chosenStrength() const { return chosenOf(kStrengths); }

void EncodeBlindPanel::showCover(const QString& cover) {
    (void)cover;
    emit capacityShown(tr("Batas: %1 byte (tanpa berkas asli)").arg(kBlindMaxBytes),
                       tr("Mode tanpa berkas asli menyisipkan paling banyak %1 byte, misalnya sebuah ID "
                          "pendek")
                           .arg(kBlindMaxBytes));
}

// The limit is checked by the task, at once, before the cover is decoded.
void EncodeBlindPanel::fill(EmbedRequest& request) const { request.blind.strength = *chosenStrength(); }

QString EncodeBlindPanel::sizeRule(const EmbedRequest& request) const {
    (void)request;
    // Shown in brackets after the capacity in the too-large message, hence a phrase and not a
    // sentence.
    return tr("batas mode tanpa berkas asli");
}

QString EncodeBlindPanel::note(const EmbedRequest& request, const WatermarkReport& marked) const {
    // std::get throws for another mode's outcome, so marked must come from a blind embedding.
    const BlindEmbedReport& r = std::get<BlindEmbedOutcome>(marked.outcome).report;
    return figures(tr("tanpa berkas asli, "), nameOf(kStrengths, request.blind.strength, kContext),
                   r.payloadBytes, static_cast<std::int64_t>(kBlindMaxBytes), r.snrDb);
}

}  // namespace sonavell::gui
