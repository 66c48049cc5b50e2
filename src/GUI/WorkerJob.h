#pragma once
// The work of a window on its own thread, after the Qt examples' worker -> signal -> widget shape.
//
//   job->start([job] { ...; job->reportStatus("..."); job->reportResult(QVariant::fromValue(x)); });
//   connect(job, &WorkerJob::result, window, ...);   // slots run on the GUI thread, in report order
//
// The worker touches no widget: every report is queued under a lock (so ThreadSanitizer sees each hand-over
// too) and emitted as a signal on the GUI thread, one at a time and in the order reported. `finished`
// comes after the worker's last report.
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <thread>

#include "GUI/GuiHandOff.h"

namespace sonavell::gui {

class WorkerJob : public QObject {
    Q_OBJECT
public:
    explicit WorkerJob(QObject* parent = nullptr);
    // Waits for a running worker. Workers never wait on the GUI thread, so nothing needs answering meanwhile;
    // what they reported and was not yet shown is dropped.
    ~WorkerJob() override;

    // GUI thread: runs `work` on a new thread named "Encoding thread". False when one is running.
    // A std::thread, not a QThread: its join is one that ThreadSanitizer sees, so everything the worker
    // did is ordered before the job (and its hand-off queue) goes.
    bool start(std::function<void()> work);
    // GUI thread: from start until `finished` has been emitted.
    bool isRunning() const { return running_; }

    // Worker side.
    void reportStatus(const QString& text);
    void reportFailure(const QString& why);
    void reportResult(const QVariant& result);
    // Runs `change` on the GUI thread in report order (for steps that are neither status nor result).
    void report(std::function<void()> change) { handOff_->post(std::move(change)); }

    // The name the last worker thread was given; empty before the first start.
    const QString& threadName() const { return threadName_; }

signals:
    void status(const QString& text);
    void failed(const QString& why);
    void result(const QVariant& value);
    void finished();

private:
    GuiHandOff* handOff_ = nullptr;
    std::thread thread_;
    QString threadName_;
    bool running_ = false;
};

}  // namespace sonavell::gui
