// Must compile with only the front doors' folder and base's: a program could include them as installed.
#include "watermark/WatermarkExtract.h"
#include "watermark/WatermarkTask.h"

namespace {
[[maybe_unused]] bool robustWritten(const sonavell::WatermarkReport& r) {
    return std::holds_alternative<sonavell::RobustEmbedOutcome>(r.outcome) &&
           r.mode() == sonavell::WatermarkMode::Robust;
}
}  // namespace
