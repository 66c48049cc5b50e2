#include <cstdio>

#include "cli/Commands.h"

namespace sonavell::cli {

int cmdExtract(Args) {
    std::fputs("sonavell-cli: 'extract' is not available yet\n", stderr);
    return kUsage;
}

}  // namespace sonavell::cli
