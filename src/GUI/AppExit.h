#pragma once
#include <functional>

namespace sonavell::gui {

// Ends the process with `status`, like the close box of a work window: workers and players still running
// are not waited for. Console output is flushed first. While a save is writing its files (a SaveInProgress
// exists) the exit waits for it, so no temporary file is left behind: the windows stay on the screen (the
// saving one says that the program closes when it is done) and the exit happens when the last save ends.
// GUI thread only.
void exitProcess(int status);
// A save is writing its files: exitProcess would wait for it.
bool saveRunning();

// QApplication::exec, and more: when the loop has ended (the last window closed) while a save still writes
// its files, the loop runs on until that save ends the process. Returns exec's status otherwise.
int runEventLoop();

// Held by a window while a save writes the marked MP3 and its companion (GUI thread only).
class SaveInProgress {
public:
    SaveInProgress();
    ~SaveInProgress();
    SaveInProgress(const SaveInProgress&) = delete;
    SaveInProgress& operator=(const SaveInProgress&) = delete;
};

// A termination signal (SIGTERM, SIGINT, SIGHUP) goes through exitProcess(128 + signal) on the GUI thread, so
// a save being written is finished first instead of leaving its temporary files. Once, after QApplication.
void exitOnTerminationSignals();

// Tests only: what "end the process" does (nullptr restores std::_Exit).
void setExitForTests(std::function<void(int)> exit);

}  // namespace sonavell::gui
