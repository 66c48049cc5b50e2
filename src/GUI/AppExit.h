#pragma once

namespace sonavell::gui {

// Ends the process at once with `status`, like the close box of a work window: workers and players
// still running are not waited for. Console output is flushed first.
[[noreturn]] void exitProcess(int status);

}  // namespace sonavell::gui
