/*
 * Links a tab to its worker job: run() locks the controls once the job has started, and the job's
 * finished signal unlocks them before idle() tells listeners.
 */
#include "GUI/LacakPanel.h"

#include <QLabel>

#include "GUI/Dialogs.h"
#include "GUI/WorkerJob.h"

namespace sonavell::gui {

LacakPanel::LacakPanel(QWidget* parent) : QWidget(parent), job_(new WorkerJob(this)) {
    status = new QLabel(this);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(job_, &WorkerJob::finished, this, [this] {
        applyBusy(false);
        emit idle();
    });
}

bool LacakPanel::isBusy() const { return job_->isRunning(); }

void LacakPanel::setStatus(const QString& text) {
    status->setText(text);
    status->setToolTip(text);
}

void LacakPanel::warn(const QString& text) {
    setStatus(text);
    dialogs().showMessage(window(), text, tr("Peringatan"));
}

bool LacakPanel::run(std::function<void()> work) {
    // A refused start returns before applyBusy(), leaving the controls as the current state set
    // them.
    if (!job_->start(std::move(work))) return false;
    applyBusy(true);
    return true;
}

}  // namespace sonavell::gui
