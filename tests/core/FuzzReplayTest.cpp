// Replays the committed fuzz inputs (seed corpus and past findings) through the same entry points the
// libFuzzer programs use, so every finding stays fixed in the ordinary and the sanitizer builds.
#include <gtest/gtest.h>

#include <filesystem>

#include "FuzzTargets.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class FuzzReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzReplay, CommittedInputsRunClean) {
    const auto target = sonavell::fuzz::targetNamed(GetParam());
    ASSERT_NE(target, nullptr);
    int replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(SONAVELL_FUZZ_DIR) / kind / GetParam();
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            const auto bytes = sonavell::test::readBytes(entry.path());
            target(bytes);  // aborts on a failed check; the sanitizers report the rest
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no committed inputs for " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values("mpeg", "wave", "detector", "wmlength", "text", "manifest",
                                           "blindkey", "catalogue", "ffmpeg"),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
