#include <cstdio>

#include "cli/Commands.h"

namespace sonavell::cli {

int cmdEmbed(Args) {
    std::fputs("sonavell-cli: 'embed' is not available yet\n", stderr);
    return kUsage;
}

}  // namespace sonavell::cli
