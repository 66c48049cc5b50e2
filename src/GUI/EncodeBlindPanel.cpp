#include "GUI/EncodeBlindPanel.h"

namespace sonavell::gui {

namespace {

struct StrengthText {
    BlindStrength strength;
    const char* name;
    const char* text;
    const char* hint;
};
// In the order of the choices.
constexpr StrengthText kStrengths[] = {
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

std::vector<EncodePanel::Choice> choiceTexts() {
    std::vector<EncodePanel::Choice> out;
    for (const auto& t : kStrengths)
        out.push_back({EncodeBlindPanel::tr(t.text), EncodeBlindPanel::tr(t.hint)});
    return out;
}

QString strengthLabel(BlindStrength strength) {
    for (const auto& t : kStrengths) {
        if (t.strength == strength) return EncodeBlindPanel::tr(t.name);
    }
    return {};
}

}  // namespace

EncodeBlindPanel::EncodeBlindPanel(QWidget* frame) : EncodeStrengthPanel(frame, choiceTexts()) {}

std::optional<BlindStrength> EncodeBlindPanel::chosenStrength() const {
    const auto chosen = chosenIndex();
    if (!chosen) return std::nullopt;
    return kStrengths[*chosen].strength;
}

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
    return tr("batas mode tanpa berkas asli");
}

QString EncodeBlindPanel::note(const EmbedRequest& request, const WatermarkReport& marked) const {
    const BlindEmbedReport& r = marked.blind.report;
    return figures(tr("tanpa berkas asli, "), strengthLabel(request.blind.strength), r.payloadBytes,
                   static_cast<std::int64_t>(kBlindMaxBytes), r.snrDb);
}

}  // namespace sonavell::gui
