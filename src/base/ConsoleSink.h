#pragma once
// Where the console lines of the layers below go: given by the outermost layer, which alone decides the
// stream (the windows print on stdout and stderr, the command line holds them for stderr). The layers below
// never print by themselves; with no sink they are silent.
#include <string>

namespace sonavell {

class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    // A line for the console (stdout in the windows).
    virtual void line(const std::string& text) = 0;
    // A line for the error console (stderr in the windows).
    virtual void errorLine(const std::string& text) = 0;
};

}  // namespace sonavell
