// The batch a window types: covers x recipients as the manifest `batch` reads, each copy named after its
// cover and recipient.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/BatchPlan.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

// Runs of spaces, ASCII punctuation and slashes become one underscore, and those at either end are
// dropped, while other UTF-8 characters stay; a name with nothing left becomes "recipient". In the
// last case 47 one-byte letters and a two-byte one make 49 bytes, over the limit of 48, so the
// whole two-byte letter goes and 47 bytes remain.
TEST(BatchPlan, RecipientNamesMakeSafeFileNames) {
    struct Case {
        std::string recipient, name;
    };
    for (const Case& c :
         std::vector<Case>{{"Alice", "Alice"},
                           {"Bob <bob@x.id>", "Bob_bob_x_id"},
                           {"../../etc/passwd", "etc_passwd"},
                           {"  Radio 99,5 FM ", "Radio_99_5_FM"},
                           {"Dewi Lestari \xE2\x80\x94 promo", "Dewi_Lestari_\xE2\x80\x94_promo"},
                           {"<>/\\", "recipient"},
                           {"-rf", "rf"},
                           {std::string(60, 'a'), std::string(48, 'a')},
                           // cut at 48 bytes, never inside a character
                           {std::string(47, 'a') + "\xC3\xA9" + "z", std::string(47, 'a')}}) {
        EXPECT_EQ(recipientFileName(c.recipient), c.name) << c.recipient;
    }
}

TEST(BatchPlan, EveryCoverForEveryRecipient) {
    const std::vector<fs::path> covers{"/music/one.mp3", "/music/two.mp3"};
    const std::vector<std::string> people{"Alice", " ", "Bob \"B\", Jr.", "Bob!", "Bob?"};
    auto m = planBatch(covers, people, RobustStrength::Dense, "/out");
    ASSERT_TRUE(m) << m.error();
    // The blank recipient is skipped, so 2 covers times 4 names give 8 rows, grouped by cover:
    // rows 0 to 3 belong to one.mp3 and row 4 starts two.mp3.
    ASSERT_EQ(m->rows.size(), 8u);
    const ManifestRow& first = m->rows[0];
    EXPECT_EQ(first.cover, "/music/one.mp3");
    EXPECT_EQ(first.output, "/out/one-Alice.mp3");
    EXPECT_EQ(first.watermark, "text:Alice");
    EXPECT_EQ(first.strength, RobustStrength::Dense);
    // Quotes and commas survive the CSV; names that read alike get their own files.
    EXPECT_EQ(m->rows[1].watermark, "text:Bob \"B\", Jr.");
    EXPECT_EQ(m->rows[1].output, "/out/one-Bob_B_Jr.mp3");
    EXPECT_EQ(m->rows[2].output, "/out/one-Bob.mp3");
    // "Bob!" and "Bob?" both reduce to "Bob", so the later one takes the suffix "-2".
    EXPECT_EQ(m->rows[3].output, "/out/one-Bob-2.mp3");
    EXPECT_EQ(m->rows[4].output, "/out/two-Alice.mp3");
    for (const ManifestRow& r : m->rows) EXPECT_TRUE(r.problem.empty()) << r.problem;

    EXPECT_EQ(planBatch({}, people, RobustStrength::Normal, "/out").kind(), ErrorKind::Input);
    const std::vector<std::string> blank{" "};
    // A list holding only blanks counts as no recipients, and the plan fails instead of returning
    // zero rows.
    EXPECT_FALSE(planBatch(covers, blank, RobustStrength::Normal, "/out"));
    EXPECT_FALSE(planBatch(covers, people, RobustStrength::Normal, ""));
}

}  // namespace
}  // namespace sonavell
