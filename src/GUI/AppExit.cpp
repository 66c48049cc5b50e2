#include "GUI/AppExit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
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

int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int sig) {
    // Only what is async-signal-safe: the GUI thread reads the number and does the rest.
    const auto byte = static_cast<unsigned char>(sig);
    const ssize_t n = ::write(signalPipe[1], &byte, 1);
    (void)n;
}

}  // namespace

void exitOnTerminationSignals() {
    if (signalPipe[0] >= 0) return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the default action stays
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char sig = 0;
        if (::read(signalPipe[0], &sig, 1) == 1) exitProcess(128 + sig);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

void exitProcess(int status) {
    if (savesRunning == 0) {
        endNow(status);
        return;
    }
    // The user is done with the program; it ends once the files are complete. Until then the saving window
    // stays and says so: a program that vanished while it still wrote would look as if it had lost them.
    pendingExit = status;
}

bool saveRunning() { return savesRunning > 0; }

int runEventLoop() {
    int status = QApplication::exec();
    if (savesRunning > 0) {
        // Returning now would run static destructors under the writing thread and drop the files.
        if (!pendingExit) pendingExit = status;
        QApplication::setQuitOnLastWindowClosed(false);
        for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
        while (savesRunning > 0) QApplication::exec();
    }
    return status;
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
