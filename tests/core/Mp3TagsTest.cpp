// The cover's ID3 tags on the marked MP3: written by TagLib, audio frames untouched.
#include <attachedpictureframe.h>
#include <gtest/gtest.h>
#include <id3v1tag.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>

#include <filesystem>
#include <sstream>

#include "audio/ManipulasiMP3.h"
#include "codec/Mp3Tags.h"
#include "codec/MpegDecoder.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/echo/EchoStream.h"
#include "watermark/echo/EchoTask.h"
#include "watermark/robust/RobustTask.h"

using namespace sonavell;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

// Sixteen bytes with zeros among them, the first at index 4, so a copy that stopped at a zero
// would come back short in the comparison after the save.
const std::vector<uint8_t> kPicture = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J',  'F',
                                       'I',  'F',  0,    1,    2, 3,  0xFF, 0xD9};

// Tags `file` with TagLib as a tagger would: ID3v2 (text frames, a picture) and, when asked, ID3v1.
void tag(const fs::path& file, bool id3v1, TagLib::ID3v2::Version version) {
    // The false skips reading the audio properties, as only the tags are edited here.
    TagLib::MPEG::File f(file.c_str(), false);
    // With true TagLib creates the tag when the file has none; f owns it, so t is valid only while
    // f lives.
    TagLib::ID3v2::Tag* t = f.ID3v2Tag(true);
    t->setTitle(TagLib::String("Lagu Malam \xC3\xA9t\xC3\xA9", TagLib::String::UTF8));
    t->setArtist("Sonavell Band");
    t->setAlbum("Demo");
    auto* pic = new TagLib::ID3v2::AttachedPictureFrame;
    pic->setMimeType("image/jpeg");
    pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    pic->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(kPicture.data()),
                                       static_cast<unsigned>(kPicture.size())));
    // The tag takes ownership of pic and frees it with its other frames, so it must not be deleted
    // here.
    t->addFrame(pic);
    // A bit mask of the tag kinds to save; the ID3v1 bit joins it only when that tag was filled
    // in.
    int which = TagLib::MPEG::File::ID3v2;
    if (id3v1) {
        TagLib::ID3v1::Tag* v1 = f.ID3v1Tag(true);
        v1->setTitle("Lagu Malam");
        v1->setArtist("Sonavell Band");
        v1->setYear(2024);
        which |= TagLib::MPEG::File::ID3v1;
    }
    // StripOthers removes tag kinds outside the mask, and DoNotDuplicate stops TagLib from filling
    // one tag from the other, so the year stays in ID3v1 alone. A failed assertion returns from
    // this helper only; the calling test is marked failed but runs on.
    ASSERT_TRUE(f.save(which, TagLib::File::StripOthers, version, TagLib::File::DoNotDuplicate));
}

// The audio frames: the file without its leading ID3v2 tag and trailing ID3v1 tag.
std::vector<uint8_t> audioFrames(const fs::path& file) {
    std::vector<uint8_t> b = test::readBytes(file);
    // The size counts the 10-byte header as well as the body and is 0 without a tag, so it is also
    // the offset of the first audio byte.
    const std::size_t v2 = b.size() >= 10 ? id3v2TagSize(b) : 0;
    std::size_t end = b.size();
    // An ID3v1 tag is the last 128 bytes and starts with TAG. The size check comes first, so the
    // indexing cannot run below zero or reach back into the ID3v2 tag. In a 1000-byte file with a
    // 310-byte ID3v2 tag, the audio is bytes 310 to 871.
    if (end >= v2 + 128 && b[end - 128] == 'T' && b[end - 127] == 'A' && b[end - 126] == 'G') end -= 128;
    return {b.begin() + static_cast<std::ptrdiff_t>(v2), b.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

// Runs once per ID3v2 version in a fresh folder. The same marked PCM is saved with and without
// tags, so a difference between the two files can come only from the tags.
TEST(Mp3Tags, TaggedCoverKeepsEveryTagAndTheWatermarkStillExtracts) {
    for (const auto version : {TagLib::ID3v2::v3, TagLib::ID3v2::v4}) {
        SCOPED_TRACE(version == TagLib::ID3v2::v3 ? "ID3v2.3" : "ID3v2.4");
        TempDir dir;
        const fs::path cover = test::makeMp3(dir.path(), "cover.mp3", 44100, 2, 2.0);
        // Must be read before tag() rewrites the cover in place; it is the reference for the
        // cover's audio bytes further down.
        const std::vector<uint8_t> untaggedCover = test::readBytes(cover);
        tag(cover, true, version);
        const std::vector<uint8_t> payload(40, 'k');
        test::writeBytes(dir / "wm.txt", payload);

        ManipulasiMP3 mp3;
        auto embedded = embedWatermark(mp3, cover, payload, 0.5, 800);
        ASSERT_TRUE(embedded.ok()) << embedded.error();
        EXPECT_FALSE(embedded->tags.id3v2.empty());
        EXPECT_EQ(embedded->tags.id3v1.size(), 128u);
        ASSERT_TRUE(
            mp3.Save(embedded->pcm, embedded->format, (dir / "tagged.mp3").string(), embedded->tags).ok());
        ASSERT_TRUE(mp3.Save(embedded->pcm, embedded->format, (dir / "plain.mp3").string()).ok());
        // The streaming pipeline (the command line's) writes the same tagged file.
        ASSERT_TRUE(
            embedWatermarkToFile(mp3, cover, payload, 0.5, 800, (dir / "streamed.mp3").string()).ok());
        // Whole files are compared, so tags, audio frames and their order must all agree between
        // the two paths.
        EXPECT_EQ(test::readBytes(dir / "streamed.mp3"), test::readBytes(dir / "tagged.mp3"));

        // The audio frames are LAME's output byte for byte; the companions are the same PCM.
        EXPECT_EQ(audioFrames(dir / "tagged.mp3"), test::readBytes(dir / "plain.mp3"));
        EXPECT_EQ(test::readBytes(dir / "tagged.wav"), test::readBytes(dir / "plain.wav"));
        EXPECT_EQ(test::decodeAll(dir / "tagged.mp3"), test::decodeAll(dir / "plain.mp3"));

        TagLib::MPEG::File marked((dir / "tagged.mp3").c_str(), false);
        ASSERT_TRUE(marked.hasID3v2Tag());
        ASSERT_TRUE(marked.hasID3v1Tag());
        TagLib::ID3v2::Tag* t = marked.ID3v2Tag();
        // The version must follow the cover's: a save that always wrote one version would fail one
        // of the two rounds.
        EXPECT_EQ(t->header()->majorVersion(), version == TagLib::ID3v2::v3 ? 3u : 4u);
        // The true asks for UTF-8; without it TagLib gives Latin-1, where each accented letter is
        // one byte and not two.
        EXPECT_EQ(t->title().to8Bit(true), "Lagu Malam \xC3\xA9t\xC3\xA9");
        EXPECT_EQ(t->artist().to8Bit(true), "Sonavell Band");
        EXPECT_EQ(t->album().to8Bit(true), "Demo");
        const auto pics = t->frameListMap()["APIC"];
        // Stops the test before front() is called on an empty list, which is what the map gives
        // when there is no such frame.
        ASSERT_EQ(pics.size(), 1u);
        const auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pics.front());
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(pic->mimeType().to8Bit(), "image/jpeg");
        EXPECT_EQ(pic->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        const TagLib::ByteVector picture = pic->picture();
        EXPECT_EQ(std::vector<uint8_t>(picture.begin(), picture.end()), kPicture);
        EXPECT_EQ(marked.ID3v1Tag()->title().to8Bit(), "Lagu Malam");
        // tag() sets the year in ID3v1 only, so an ID3v1 tag rebuilt from the ID3v2 fields would
        // lose it.
        EXPECT_EQ(marked.ID3v1Tag()->year(), 2024u);

        // The tagged files serve as marked and original input; the tags do not move the audio.
        EXPECT_EQ(audioFrames(cover), untaggedCover);
        // Both inputs carry tags here, so a tag read as audio on either side would upset the
        // comparison that gives the payload.
        auto x = extractWatermark(mp3, dir / "tagged.mp3", cover, dir / "wm.txt", nullptr);
        ASSERT_TRUE(x.ok()) << x.error();
        EXPECT_EQ(x->bytes, payload);
        auto asOriginal = mp3.BacaMP32(dir / "tagged.mp3");
        ASSERT_TRUE(asOriginal.ok());
        EXPECT_EQ(test::toBytes(*asOriginal), test::decodeAll(dir / "plain.mp3"));
    }
}

// Compares saves with a direct LAME encoding of the same PCM: first with no tags, where the whole
// file must match, then with ID3v1 alone, where the audio part must.
TEST(Mp3Tags, UntaggedCoverGivesLameOutputAndOnlyV1IsKeptAlone) {
    TempDir dir;
    const fs::path cover = test::makeMp3(dir.path(), "cover.mp3", 22050, 1, 1.0);
    ManipulasiMP3 mp3;
    ManipulasiMP3 quiet;
    // Reading also sets the format and tags that getAudioFormat() and getTags() return, so it has
    // to come before the saves that use them.
    auto pcm = quiet.BacaMP32(cover);
    ASSERT_TRUE(pcm.ok());
    EXPECT_TRUE(quiet.getTags().empty());
    ASSERT_TRUE(quiet.Save(*pcm, *quiet.getAudioFormat(), (dir / "out.mp3").string(), quiet.getTags()).ok());
    test::writeMp3(dir / "lame.mp3", *pcm, 22050, 1);
    EXPECT_EQ(test::readBytes(dir / "out.mp3"), test::readBytes(dir / "lame.mp3"));

    // ID3v1 only: the output gets an ID3v1 tag and no ID3v2 tag.
    {
        // The inner scope closes TagLib's file before the cover is read again.
        TagLib::MPEG::File f(cover.c_str(), false);
        f.ID3v1Tag(true)->setTitle("Only V1");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers));
    }
    // Read again only to renew the stored tags; the save still takes the PCM of the first reading,
    // so lame.mp3 remains the right reference.
    ASSERT_TRUE(quiet.BacaMP32(cover).ok());
    ASSERT_TRUE(quiet.Save(*pcm, *quiet.getAudioFormat(), (dir / "v1.mp3").string(), quiet.getTags()).ok());
    TagLib::MPEG::File v1((dir / "v1.mp3").c_str(), false);
    EXPECT_FALSE(v1.hasID3v2Tag());
    ASSERT_TRUE(v1.hasID3v1Tag());
    EXPECT_EQ(v1.ID3v1Tag()->title().to8Bit(), "Only V1");
    EXPECT_EQ(audioFrames(dir / "v1.mp3"), test::readBytes(dir / "lame.mp3"));
}

// The audio is valid and only the tag is bad, so the failure comes from the tag step. The empty
// folder shows that neither the MP3 nor a companion WAVE file stays behind.
TEST(Mp3Tags, TagThatCannotBeCopiedFailsTheSaveWithNoFileLeft) {
    TempDir dir;
    const PcmBytes pcm = test::sinePcm(44100, 2, 0.5);
    Mp3Tags broken;
    // A well-formed header whose size field says 5, followed by exactly 5 bytes; the changed
    // letter below is what spoils it.
    broken.id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    broken.id3v2[1] = 'X';  // no longer an ID3v2 header TagLib recognises
    ManipulasiMP3 mp3;
    auto saved = mp3.Save(pcm, PcmFormat::pcm16(44100, 2), (dir / "out.mp3").string(), broken);
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("tags cannot be copied"), std::string::npos) << saved.error();
    EXPECT_EQ(saved.kind(), ErrorKind::Output);  // the edge prints "Error: " + message
    EXPECT_TRUE(fs::is_empty(dir.path())) << "temporary or partial files left behind";

    // The robust save takes the same step.
    auto robust =
        mp3.Save(pcm, PcmFormat::pcm16(44100, 2), (dir / "robust.mp3").string(), broken, SaveFiles::Mp3Only);
    ASSERT_FALSE(robust);
    EXPECT_NE(robust.error().find("tags cannot be copied"), std::string::npos) << robust.error();
    EXPECT_EQ(robust.kind(), ErrorKind::Output);
    // The folder was already empty before this second save, so anything found here would be its
    // own.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "temporary or partial files left behind";
}

// Covers the robust path, which goes from file to file, with a tagged cover that serves both for
// marking and as the original in extraction.
TEST(Mp3Tags, RobustMarkedMp3KeepsTheCoversTagsAndStillGivesThePayload) {
    TempDir dir;
    const fs::path cover = dir / "cover.mp3";
    test::writeMp3(cover, test::musicPcm(22050, 1, 10.0, 7), 22050, 1);
    tag(cover, true, TagLib::ID3v2::v4);
    const TypedPayload payload{PayloadType::Text, {'h', 'a', 'l', 'o'}};
    auto out = robustEmbedFile(cover, payload, RobustStrength::Normal, dir / "marked.mp3");
    ASSERT_TRUE(out) << out.error();
    // The reported size must be that of the finished file, tags included, and not of the encoded
    // audio alone.
    EXPECT_EQ(out->mp3Bytes, static_cast<std::int64_t>(fs::file_size(dir / "marked.mp3")));

    TagLib::MPEG::File marked((dir / "marked.mp3").c_str(), false);
    ASSERT_TRUE(marked.hasID3v2Tag());
    ASSERT_TRUE(marked.hasID3v1Tag());
    EXPECT_EQ(marked.ID3v2Tag()->title().to8Bit(true), "Lagu Malam \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(marked.ID3v2Tag()->artist().to8Bit(true), "Sonavell Band");
    EXPECT_EQ(marked.ID3v2Tag()->frameListMap()["APIC"].size(), 1u);
    EXPECT_EQ(marked.ID3v1Tag()->title().to8Bit(), "Lagu Malam");

    auto found = robustExtractFile(dir / "marked.mp3", cover);
    ASSERT_TRUE(found) << found.error();
    // Extraction gets no hint of the payload, so the match shows that the tags on both files did
    // not disturb it.
    EXPECT_EQ(found->payload, payload);
}
