#pragma once
// What the Lacak window's tabs share: a worker job, its busy state and a status line.
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>

#include "base/Result.h"

class QLabel;

namespace sonavell::gui {

class WorkerJob;

class LacakPanel : public QWidget {
    Q_OBJECT
public:
    explicit LacakPanel(QWidget* parent);

    bool isBusy() const;
    // Asks the work under way to stop.
    void cancel() {
        if (cancel_) cancel_->store(true);
    }
    QLabel* status = nullptr;  // one line under the tab's controls

signals:
    // The panel's work has ended.
    void idle();

protected:
    WorkerJob* job() const { return job_; }
    // A fresh cancel flag for the next run.
    std::shared_ptr<std::atomic<bool>> freshCancel() {
        cancel_ = std::make_shared<std::atomic<bool>>(false);
        return cancel_;
    }
    void setStatus(const QString& text);
    // The error shown in the status line and a message dialog titled "Peringatan".
    void warn(const QString& text);
    // Controls enabled while idle; called on start and end.
    virtual void applyBusy(bool busy) = 0;
    // Starts `work` on the job's thread: applyBusy(true) now, applyBusy(false) and idle() when it ends.
    bool run(std::function<void()> work);

private:
    WorkerJob* job_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace sonavell::gui
