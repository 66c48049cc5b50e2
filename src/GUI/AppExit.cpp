#include "GUI/AppExit.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace sonavell::gui {

namespace {

int savesRunning = 0;
std::optional<int> pendingExit;
std::function<void(int)> exitForTests;

void endNow(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if (exitForTests) {
        exitForTests(status);
        return;
    }
    // No destructors: a worker or player thread may still be running, and the user asked to quit now.
    std::_Exit(status);
}

}  // namespace

void exitProcess(int status) {
    if (savesRunning == 0) {
        endNow(status);
        return;
    }
    // The user is done with the program: it goes from the screen now and ends when the files are complete.
    pendingExit = status;
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
}

SaveInProgress::SaveInProgress() { ++savesRunning; }

SaveInProgress::~SaveInProgress() {
    if (--savesRunning == 0 && pendingExit) {
        const int status = *pendingExit;
        pendingExit.reset();
        endNow(status);
    }
}

void setExitForTests(std::function<void(int)> exit) {
    exitForTests = std::move(exit);
    pendingExit.reset();
}

}  // namespace sonavell::gui
