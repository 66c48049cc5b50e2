#include "GUI/WorkerJob.h"

#include <QThread>

namespace sonavell::gui {

WorkerJob::WorkerJob(QObject* parent) : QObject(parent), handOff_(new GuiHandOff(this)) {}

WorkerJob::~WorkerJob() {
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
}

bool WorkerJob::start(std::function<void()> work) {
    if (running_) return false;
    if (thread_) {
        thread_->wait();  // the previous worker has handed over its end and is only exiting
        delete thread_;
    }
    running_ = true;
    thread_ = QThread::create([this, work = std::move(work)] {
        work();
        // Queued after every report, so the window is final when it hears this.
        handOff_->post([this] {
            running_ = false;
            emit finished();
        });
    });
    thread_->setObjectName("Encoding thread");
    thread_->start();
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
