#include "GUI/EncodePanel.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>

#include "audio/ManipulasiMP3.h"

namespace sonavell::gui {

EncodePanel::EncodePanel(QWidget* frame, const QString& titleText, const std::vector<Choice>& choiceTexts)
    : QWidget(frame) {
    // Over the whole frame, so the choices keep the frame's coordinates; the frame's border shows through.
    setGeometry(0, 0, frame->width(), frame->height());
    title = new QLabel(titleText, this);
    title->setObjectName("jLabel4");
    title->setGeometry(10, 10, 60, 14);
    group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const Choice& c : choiceTexts) {
        const int i = static_cast<int>(choices.size());
        auto* button = new QRadioButton(c.text, this);
        button->setObjectName(QString("alpha%1").arg(i + 1));
        button->setToolTip(c.hint);
        // The frame's width: blind mode's "normal" did not fit the 180 pixels the later choices once had.
        button->setGeometry(10, 30 + 30 * i, 230, 23);
        group->addButton(button);
        choices.push_back(button);
    }
}

std::optional<std::size_t> EncodePanel::chosenIndex() const {
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i]->isChecked()) return i;
    }
    return std::nullopt;
}

std::vector<MyFileFilter> EncodePanel::coverFilters() const { return {MyFileFilter("mp3", "MP3 Format")}; }

Status EncodePanel::probeCover(const std::filesystem::path& file) const { return ManipulasiMP3::probe(file); }

std::vector<MyFileFilter> EncodePanel::saveFilters() const { return {MyFileFilter("mp3", "MP3 Format")}; }

// ---- robust and blind mode ----

EncodeStrengthPanel::EncodeStrengthPanel(QWidget* frame, const std::vector<Choice>& strengths)
    : EncodePanel(frame, tr("Kekuatan"), strengths) {
    // "normal" is the default strength.
    choices.at(1)->setChecked(true);
}

void EncodeStrengthPanel::takeChoiceOf(const EncodePanel& previous) {
    const auto chosen = previous.chosenIndex();
    choices.at(chosen ? std::min(*chosen, choices.size() - 1) : 1)->setChecked(true);
}

std::vector<MyFileFilter> EncodeStrengthPanel::coverFilters() const {
    // A master in any format the gateway reads.
    return {MyFileFilter(ManipulasiMP3::anyAudioExtensions(),
                         "Audio / Video Format (MP3, WAVE, FLAC, M4A, Ogg, ...)")};
}

Status EncodeStrengthPanel::probeCover(const std::filesystem::path& file) const {
    return ManipulasiMP3::probeAnyAudio(file);
}

QString EncodeStrengthPanel::missingChoice() const { return tr("Anda belum memilih kekuatan"); }

std::vector<MyFileFilter> EncodeStrengthPanel::saveFilters() const {
    // The mark is in the audio itself, so a lossless copy for a promo carries it too. One filter a format:
    // the save chooser then gives the name the chosen filter's ending.
    std::vector<MyFileFilter> filters = EncodePanel::saveFilters();
    filters.emplace_back("wav", "WAVE Format");
    filters.emplace_back("flac", "FLAC Format");
    return filters;
}

QString EncodeStrengthPanel::savedDetail(const EmbedRequest& request, const WatermarkReport& saved) const {
    // The bit rate, or the lossless format, is known once the file is written.
    return " (" + note(request, saved) + ", " + QString::fromStdString(saved.bitrateText()) + ")";
}

QString EncodeStrengthPanel::defaultBitrate() const { return tr("seperti sampul"); }

QString EncodeStrengthPanel::figures(const QString& rule, const QString& strength, std::size_t bytes,
                                     std::int64_t capacity, double snrDb) {
    return rule + strength + ", " + QString::number(bytes) + tr(" dari ") + QString::number(capacity) +
           tr(" byte, SNR ") + QString::number(snrDb, 'f', 1) + " dB";
}

}  // namespace sonavell::gui
