// Identification on a small catalogue of generated originals: a marked copy is named with its original and
// recipient, an unmarked original is in the catalogue with no mark, unknown audio is not in the catalogue,
// and a copy whose original is not stored is never named after another one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Identify.h"
#include "catalogue/MarkAdapter.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

TEST(Identify, NamesTheOriginalAndRecipientOrSaysWhyNot) {
    test::TempDir dir;
    fs::create_directories(dir / "orig");
    test::writeMp3(dir / "orig/song.mp3", test::musicPcm(44100, 2, 12.0, 41), 44100, 2);
    test::writeMp3(dir / "orig/other.mp3", test::musicPcm(44100, 2, 12.0, 42), 44100, 2);
    auto payload = payloadFromText("Dewi");
    ASSERT_TRUE(payload) << payload.error();
    ASSERT_TRUE(markCopy(dir / "orig/song.mp3", *payload, RobustStrength::Normal, dir / "dewi.mp3"));
    // The copy as found: re-encoded once more.
    test::writeMp3(dir / "found.mp3", test::toPcm(test::decodeAll(dir / "dewi.mp3")), 44100, 2);
    test::writeMp3(dir / "stranger.mp3", test::speechPcm(44100, 1, 12.0, 7), 44100, 1);
    auto cat = Catalogue::open(dir / "cat.db");
    ASSERT_TRUE(cat) << cat.error();
    const std::vector<fs::path> originals{dir / "orig"};
    for (const AddResult& r : cat->add(originals, 2)) ASSERT_FALSE(r.error) << r.error->message;

    auto found = identify(*cat, dir / "found.mp3");
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->verdict, IdentifyVerdict::Identified);
    ASSERT_TRUE(found->original && found->payload);
    EXPECT_EQ(found->original->entry.path.filename(), "song.mp3");
    EXPECT_LT(found->original->bitErrors, kSameRecordingBitErrors);
    ASSERT_FALSE(found->candidates.empty());
    EXPECT_EQ(found->candidates.front().entry.path.filename(), "song.mp3");
    EXPECT_EQ(found->payload->type, PayloadType::Text);
    EXPECT_EQ(textAsUtf8(found->payload->bytes), "Dewi");
    // What the leak report states.
    EXPECT_GE(found->originalsTried, 1u);
    EXPECT_TRUE(found->evidence);
    EXPECT_EQ(found->foundStrength, RobustFoundStrength::GentleOrNormal);
    EXPECT_EQ(found->suspectFormat, "MPEG audio, 44100 Hz, 2 channels");
    EXPECT_NEAR(found->suspectSeconds, 12.0, 0.2);
    EXPECT_EQ(found->lookupSpeed, 1.0);

    // An original sent out unmarked: in the catalogue, read once, no recipient.
    auto unmarked = identify(*cat, dir / "orig/other.mp3");
    ASSERT_TRUE(unmarked) << unmarked.error();
    EXPECT_EQ(unmarked->verdict, IdentifyVerdict::NoMark);
    ASSERT_FALSE(unmarked->candidates.empty());
    EXPECT_EQ(unmarked->candidates.front().entry.path.filename(), "other.mp3");
    EXPECT_FALSE(unmarked->original);
    EXPECT_FALSE(unmarked->payload);
    EXPECT_TRUE(unmarked->diagnostics);
    EXPECT_EQ(unmarked->originalsTried, 1u);

    auto stranger = identify(*cat, dir / "stranger.mp3");
    ASSERT_TRUE(stranger) << stranger.error();
    EXPECT_EQ(stranger->verdict, IdentifyVerdict::NotInCatalogue);
    EXPECT_TRUE(stranger->candidates.empty());
    EXPECT_FALSE(stranger->original);
    EXPECT_FALSE(stranger->payload);
    EXPECT_EQ(stranger->originalsTried, 0u);

    // A suspect that cannot be read is an error naming it, not a verdict.
    auto missing = identify(*cat, dir / "missing.mp3");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.kind(), ErrorKind::Input);
    EXPECT_NE(missing.error().find("missing.mp3"), std::string::npos) << missing.error();

    // Without its original in the catalogue, the marked copy gets no original and no recipient.
    auto without = Catalogue::open(dir / "without.db");
    ASSERT_TRUE(without) << without.error();
    const std::vector<fs::path> onlyOther{dir / "orig/other.mp3"};
    for (const AddResult& r : without->add(onlyOther, 1)) ASSERT_FALSE(r.error) << r.error->message;
    auto orphan = identify(*without, dir / "found.mp3");
    ASSERT_TRUE(orphan) << orphan.error();
    EXPECT_NE(orphan->verdict, IdentifyVerdict::Identified);
    EXPECT_FALSE(orphan->original);
    EXPECT_FALSE(orphan->payload);
}

}  // namespace
}  // namespace sonavell
