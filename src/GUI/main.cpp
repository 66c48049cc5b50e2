/*
 * Calls keepLargeBlocksMapped before Main::main, whose result becomes the exit status.
 */
#include "GUI/Main.h"

#include "base/Allocator.h"

int main(int argc, char** argv) {
    sonavell::keepLargeBlocksMapped();
    return Main::main(argc, argv);
}
