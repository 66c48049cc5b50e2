#include <cstdio>

#include "cli/Commands.h"

namespace sonavell::cli {

int cmdInfo(Args) {
    std::fputs("sonavell-cli: 'info' is not available yet\n", stderr);
    return kUsage;
}

}  // namespace sonavell::cli
