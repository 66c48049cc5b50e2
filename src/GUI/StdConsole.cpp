/*
 * Writes whole lines to stdout or stderr through one process-wide object, whose single mutex
 * covers both streams.
 */
#include "GUI/StdConsole.h"

#include <iostream>
#include <mutex>

namespace sonavell::gui {

namespace {

class StdConsole final : public ConsoleSink {
public:
    void line(const std::string& text) override { put(std::cout, text); }
    void errorLine(const std::string& text) override { put(std::cerr, text); }

private:
    void put(std::ostream& stream, const std::string& text) {
        std::lock_guard lock(m_);
        stream << text << std::endl;
    }
    std::mutex m_;
};

}  // namespace

ConsoleSink& stdConsole() {
    // Built on the first call, which C++ makes thread-safe; callers share it and must not delete
    // it.
    static StdConsole console;
    return console;
}

}  // namespace sonavell::gui
