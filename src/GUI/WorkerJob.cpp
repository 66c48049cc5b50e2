#include "GUI/WorkerJob.h"

#include <pthread.h>

namespace sonavell::gui {

WorkerJob::WorkerJob(QObject* parent) : QObject(parent), handOff_(new GuiHandOff(this)) {}

WorkerJob::~WorkerJob() {
    if (thread_.joinable()) thread_.join();
}

bool WorkerJob::start(std::function<void()> work) {
    if (running_) return false;
    if (thread_.joinable())
        thread_.join();  // the previous worker has handed over its end and is only exiting
    running_ = true;
    threadName_ = QStringLiteral("Encoding thread");
    thread_ = std::thread([this, work = std::move(work)] {
        pthread_setname_np(pthread_self(), "Encoding thread");
        work();
        // Queued after every report, so the window is final when it hears this.
        handOff_->post([this] {
            running_ = false;
            emit finished();
        });
    });
    return true;
}

void WorkerJob::reportStatus(const QString& text) {
    handOff_->post([this, text] { emit status(text); });
}

void WorkerJob::reportFailure(const QString& why) {
    handOff_->post([this, why] { emit failed(why); });
}

void WorkerJob::reportResult(const QVariant& value) {
    handOff_->post([this, value] { emit result(value); });
}

}  // namespace sonavell::gui
