#include "GUI/AppExit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace sonavell::gui {

void exitProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // No destructors: a worker or player thread may still be running, and the user asked to quit now.
    std::_Exit(status);
}

}  // namespace sonavell::gui
