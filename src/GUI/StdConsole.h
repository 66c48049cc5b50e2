#pragma once
// The windows' console: the audio layer's lines on stdout, its error lines on stderr.
#include "base/ConsoleSink.h"

namespace sonavell::gui {

// One for the process; lines are whole and flushed at once, so lines from two windows do not mix.
ConsoleSink& stdConsole();

}  // namespace sonavell::gui
