/*
 * Shows how many bytes the chosen MP3 cover can carry at the selected strength, and hands that
 * strength to the embed request. A new cover starts a scan on the panel's own worker, whose result
 * is posted back and kept with the name of the file it belongs to. Changing the strength only
 * recomputes the figure from the kept measure. cover_ is the file now chosen and measuredFile_ the
 * one last sent to the worker; they differ while a scan of an earlier cover is still running.
 */
#include "GUI/EncodeRobustPanel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFile>

#include "GUI/Messages.h"
#include "GUI/StdConsole.h"
#include "GUI/WorkerJob.h"

namespace sonavell::gui {

namespace {

// Must equal the context repeated in each row below: QT_TRANSLATE_NOOP only marks a literal for
// extraction, and the later lookup finds a translation only under the same context.
constexpr char kContext[] = "sonavell::gui::EncodeRobustPanel";
constexpr StrengthText<RobustStrength> kStrengths[] = {
    {RobustStrength::Gentle, QT_TRANSLATE_NOOP("sonavell::gui::EncodeRobustPanel", "Halus"),
     QT_TRANSLATE_NOOP("sonavell::gui::EncodeRobustPanel", "Halus: separuh kapasitas"),
     QT_TRANSLATE_NOOP("sonavell::gui::EncodeRobustPanel",
                       "Gema paling lembut (sekitar 29 dB SNR), separuh kapasitas; bertahan pada encode "
                       "ulang dan penyuntingan umum")},
    {RobustStrength::Normal, QT_TRANSLATE_NOOP("sonavell::gui::EncodeRobustPanel", "Normal"),
     QT_TRANSLATE_NOOP("sonavell::gui::EncodeRobustPanel", "Normal: tahan 64 kbit/s"),
     QT_TRANSLATE_NOOP(
         "sonavell::gui::EncodeRobustPanel",
         "Bawaan (sekitar 26 dB SNR); bertahan pada encode ulang 64 kbit/s dan penyuntingan umum")},
    {RobustStrength::Dense, QT_TRANSLATE_NOOP("sonavell::gui::EncodeRobustPanel", "Padat"),
     QT_TRANSLATE_NOOP("sonavell::gui::EncodeRobustPanel", "Padat: muatan 4x lipat"),
     QT_TRANSLATE_NOOP("sonavell::gui::EncodeRobustPanel",
                       "Empat kali kapasitas, gema lebih kuat (sekitar 20 dB SNR), lebih mudah terdengar")},
};

}  // namespace

EncodeRobustPanel::EncodeRobustPanel(QWidget* frame)
    : EncodeStrengthPanel(frame, choicesOf(kStrengths, kContext)) {
    scan_ = new WorkerJob(this);
    // The cover may have changed while its predecessor was measured.
    connect(scan_, &WorkerJob::finished, this, [this] {
        // A hidden panel starts no scan here; its next showCover does.
        if (!isHidden()) measureCover();
    });
    connect(group, &QButtonGroup::buttonToggled, this, &EncodeRobustPanel::showCapacity);
}

QString EncodeRobustPanel::strengthLabel(RobustStrength strength) {
    return nameOf(kStrengths, strength, kContext);
}

std::optional<RobustStrength> EncodeRobustPanel::chosenStrength() const { return chosenOf(kStrengths); }

// A strength must be chosen before this is called, since the optional is dereferenced as it is.
void EncodeRobustPanel::fill(EmbedRequest& request) const { request.strength = *chosenStrength(); }

std::optional<std::int64_t> EncodeRobustPanel::knownCapacity(const EmbedRequest& request,
                                                             std::int64_t size) const {
    // Known once the cover's scan has ended; otherwise the task checks after decoding.
    if (!measured_ || measuredFile_ != cover_) return std::nullopt;
    const std::int64_t capacity = measured_->capacity(request.strength);
    // Answers only when the payload is too big: with a capacity of 100 bytes, size 100 gives
    // nullopt and size 101 gives 100.
    if (size <= capacity) return std::nullopt;
    return capacity;
}

QString EncodeRobustPanel::sizeRule(const EmbedRequest& request) const {
    return tr("tahan kompresi, ") + strengthLabel(request.strength);
}

QString EncodeRobustPanel::note(const EmbedRequest& request, const WatermarkReport& marked) const {
    // std::get throws if the outcome holds another mode's result, so `marked` must come from a
    // robust embed.
    const RobustEmbedReport& r = std::get<RobustEmbedOutcome>(marked.outcome).report;
    return figures(tr("tahan kompresi, "), strengthLabel(request.strength), r.payloadBytes,
                   static_cast<std::int64_t>(r.capacity), r.snrDb);
}

void EncodeRobustPanel::showCover(const QString& cover) {
    cover_ = cover;
    measureCover();
}

bool EncodeRobustPanel::isMeasuring() const { return scan_->isRunning(); }

void EncodeRobustPanel::measureCover() {
    // Measured already, or being measured: a finished scan calls this again for a newer cover.
    if (cover_.isEmpty() || measuredFile_ == cover_ || scan_->isRunning()) {
        showCapacity();
        return;
    }
    // Recorded before the scan starts, so a repeated call for the same cover starts no second one.
    // A cover that failed is not retried either, until another has been measured in between.
    measuredFile_ = cover_;
    measured_.reset();
    measureError_.clear();
    showCapacity();
    // The worker names the panel only in the change it posts, which runs on the GUI thread.
    scan_->start([this, scan = scan_, file = cover_] {
        const auto info = coverInfo(std::filesystem::path(QFile::encodeName(file).toStdString()));
        scan->report([this, file, info] { coverMeasured(file, info); });
    });
}

// If B is chosen while A is scanned, A's result is still stored here, but showCapacity keeps
// saying "dihitung..." because measuredFile_ is A and cover_ is B. The finished signal then starts
// the scan of B.
void EncodeRobustPanel::coverMeasured(const QString& file, const Result<RobustCoverInfo>& info) {
    if (file != measuredFile_) return;
    if (info) {
        measured_ = *info;
    } else {
        stdConsole().line(info.error());
        measureError_ = Messages::failure(info.failure());
    }
    showCapacity();
}

// The order of the tests matters: the measure is read only once it is known to belong to cover_
// and to exist, and the strength only after that. Neither a measure nor an error means that the
// scan has not reported yet.
void EncodeRobustPanel::showCapacity() {
    QString text;
    const auto strength = chosenStrength();
    if (cover_.isEmpty())
        text = "Kapasitas: pilih berkas MP3";
    else if (measuredFile_ != cover_ || (!measured_ && measureError_.isEmpty()))
        text = "Kapasitas: dihitung...";
    else if (!measured_)
        text = "Kapasitas: berkas MP3 tidak terbaca";
    else if (!strength)
        text = "Kapasitas: pilih kekuatan";
    else
        text = "Kapasitas: " + QString::number(measured_->capacity(*strength)) + " byte (" +
               strengthLabel(*strength) + ")";
    emit capacityShown(text, measureError_);
}

}  // namespace sonavell::gui
