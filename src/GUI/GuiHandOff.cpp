#include "GUI/GuiHandOff.h"

namespace sonavell::gui {

GuiHandOff::~GuiHandOff() {
    const std::lock_guard lock(mutex_);
    changes_.clear();
}

void GuiHandOff::post(std::function<void()> change) {
    {
        std::lock_guard lock(mutex_);
        changes_.push_back(std::move(change));
    }
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void GuiHandOff::drain() {
    // One at a time: a change that opens a modal dialog must not let later ones overtake it.
    for (;;) {
        std::function<void()> change;
        {
            std::lock_guard lock(mutex_);
            if (changes_.empty()) return;
            change = std::move(changes_.front());
            changes_.pop_front();
        }
        change();
    }
}

}  // namespace sonavell::gui
