#include <cstdio>

#include "cli/Commands.h"

namespace sonavell::cli {

int cmdDecode(Args) {
    std::fputs("sonavell-cli: 'decode' is not available yet\n", stderr);
    return kUsage;
}

}  // namespace sonavell::cli
