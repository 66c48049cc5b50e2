// One libFuzzer program per target; SONAVELL_FUZZ_TARGET names it.
#include <cstdio>
#include <cstdlib>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Looked up once, on the first input, and kept for all later ones. A wrong name aborts before
    // any target runs, not on each input.
    static const sonavell::fuzz::Target target = [] {
        const auto t = sonavell::fuzz::targetNamed(SONAVELL_FUZZ_TARGET);
        if (!t) {
            std::fprintf(stderr, "unknown fuzz target %s\n", SONAVELL_FUZZ_TARGET);
            std::abort();
        }
        return t;
    }();
    target({data, size});
    return 0;
}
