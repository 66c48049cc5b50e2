#include <cstdio>

#include "cli/Commands.h"

namespace sonavell::cli {

int cmdPlay(Args) {
    std::fputs("sonavell-cli: 'play' is not available yet\n", stderr);
    return kUsage;
}

}  // namespace sonavell::cli
