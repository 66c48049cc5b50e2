#pragma once
// A worker's way to the GUI thread: changes are queued under a lock and run there one at a time, in order.
// The lock (not Qt's event queue alone) is what orders them for ThreadSanitizer too.
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace sonavell::gui {

class GuiHandOff : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Drops what was not yet run, under the lock: a post still in flight is ordered before the queue goes.
    ~GuiHandOff() override;

    // Any thread: run `change` on the GUI thread after the changes posted before it.
    void post(std::function<void()> change);

    // GUI thread: run everything queued so far.
    Q_INVOKABLE void drain();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> changes_;
};

}  // namespace sonavell::gui
