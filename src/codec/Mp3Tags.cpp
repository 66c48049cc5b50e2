#include "codec/Mp3Tags.h"

#include <attachedpictureframe.h>
#include <fcntl.h>
#include <fileref.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v1tag.h>
#include <id3v2frame.h>
#include <id3v2framefactory.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <sys/stat.h>
#include <tbytevectorstream.h>
#include <tdebuglistener.h>
#include <tpropertymap.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/FileHandle.h"
#include "codec/MpegDecoder.h"

namespace sonavell {

namespace {

constexpr std::size_t kId3v1Size = 128;

// TagLib reports oddities it works around on stderr; the console belongs to the program.
class QuietTagLib final : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

// TagLib keeps just a pointer to the listener, process-wide, so the object is static and outlives
// the call; call_once makes concurrent writers install it once.
void silenceTagLib() {
    static QuietTagLib quiet;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::setDebugListener(&quiet); });
}

// The caller sizes `out` beforehand to the exact count wanted; a shorter read counts as failure.
bool readAt(int fd, std::int64_t offset, std::vector<uint8_t>& out) {
    return preadAll(fd, out.data(), out.size(), static_cast<off_t>(offset)) == out.size();
}

// A FLAC, Ogg (Vorbis, Opus, FLAC) or MP4 file: its tags are not ID3 but carry the same fields.
bool taggedOtherwise(std::span<const uint8_t> head) {
    const auto starts = [&](std::size_t at, const char* magic) {
        return head.size() >= at + 4 && std::memcmp(head.data() + at, magic, 4) == 0;
    };
    return starts(0, "fLaC") || starts(0, "OggS") || starts(4, "ftyp");
}

// The fields TagLib reads from such a file (Vorbis comments, MP4 atoms) as the ID3v2 tag an MP3 would carry
// them in, with a FLAC file's pictures (the cover art) as picture frames; empty when there are none.
std::vector<uint8_t> id3v2FromProperties(const std::filesystem::path& file) {
    silenceTagLib();
    const TagLib::FileRef ref(file.c_str(), false);
    if (ref.isNull() || !ref.file()) return {};
    TagLib::ID3v2::Tag tag;
    tag.setProperties(ref.file()->properties());
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(ref.file())) {
        for (const TagLib::FLAC::Picture* p : flac->pictureList()) {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setPicture(p->data());
            frame->setMimeType(p->mimeType());
            frame->setDescription(p->description());
            frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p->type()));
            tag.addFrame(frame);  // the tag owns it
        }
    }
    if (tag.frameList().isEmpty()) return {};
    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v4);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

Result<Mp3Tags> readMp3Tags(const std::filesystem::path& file) {
    auto opened = openForReading(file);
    if (!opened) return opened.failure();
    const int fd = opened->fd.get();
    const auto size = static_cast<std::int64_t>(opened->info.st_size);
    const auto cannotRead = [&] {
        return fail(file.string() + ": cannot read its tags (" + std::strerror(errno) + ")");
    };

    Mp3Tags tags;
    std::vector<uint8_t> head(std::min<std::int64_t>(size, 10));
    if (!readAt(fd, 0, head)) return cannotRead();
    if (head.size() >= 4 && std::memcmp(head.data(), "RIFF", 4) == 0) return tags;  // a WAVE file
    if (taggedOtherwise(head)) {
        tags.id3v2 = id3v2FromProperties(file);
        return tags;
    }
    const std::size_t v2 = id3v2TagSize(head);
    if (v2 > 0 && static_cast<std::int64_t>(v2) <= size) {
        tags.id3v2.resize(v2);
        if (!readAt(fd, 0, tags.id3v2)) return cannotRead();
    }
    if (size >= static_cast<std::int64_t>(v2 + kId3v1Size)) {
        std::vector<uint8_t> tail(kId3v1Size);
        if (!readAt(fd, size - static_cast<std::int64_t>(kId3v1Size), tail)) return cannotRead();
        if (std::memcmp(tail.data(), "TAG", 3) == 0) tags.id3v1 = std::move(tail);
    }
    return tags;
}

Status writeMp3Tags(const std::filesystem::path& file, const Mp3Tags& tags) {
    if (tags.empty()) return Status::success();
    silenceTagLib();
    const std::string cannot = file.string() + ": the cover's tags cannot be copied";

    // TagLib finds the ID3v2 tag at the start of the bytes and the ID3v1 tag in their last 128 bytes.
    TagLib::ByteVector bytes(reinterpret_cast<const char*>(tags.id3v2.data()),
                             static_cast<unsigned int>(tags.id3v2.size()));
    bytes.append(TagLib::ByteVector(reinterpret_cast<const char*>(tags.id3v1.data()),
                                    static_cast<unsigned int>(tags.id3v1.size())));
    TagLib::ByteVectorStream stream(bytes);
    // The File does not own the stream, which is declared first and so outlives it. `false` skips
    // the audio properties, as these bytes hold no audio.
    TagLib::MPEG::File cover(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!cover.isValid()) return fail(cannot + " (TagLib cannot read them)");
    if (!tags.id3v2.empty() && !cover.hasID3v2Tag())
        return fail(cannot + " (TagLib cannot read the ID3v2 tag)");
    if (!tags.id3v1.empty() && !cover.hasID3v1Tag())
        return fail(cannot + " (TagLib cannot read the ID3v1 tag)");

    TagLib::MPEG::File marked(file.c_str(), false);
    if (!marked.isValid() || marked.readOnly())
        return fail(cannot + " (TagLib cannot open the MP3 file for writing)");
    int which = 0;
    TagLib::ID3v2::Version version = TagLib::ID3v2::v4;
    if (!tags.id3v2.empty()) {
        TagLib::ID3v2::Tag* from = cover.ID3v2Tag();
        // TagLib writes versions 3 and 4 only; an older tag is written as version 3, its nearest.
        if (from->header()->majorVersion() < 4) version = TagLib::ID3v2::v3;
        TagLib::ID3v2::Tag* to = marked.ID3v2Tag(true);
        // The frames move over as TagLib parsed them, pictures and unknown frames included. A std::vector,
        // not a copy of the FrameList: that copy would share the list's ownership and delete the frames.
        const std::vector<TagLib::ID3v2::Frame*> frames(from->frameList().begin(), from->frameList().end());
        for (TagLib::ID3v2::Frame* frame : frames) {
            // `false` detaches the frame without deleting it; addFrame then takes ownership, so
            // exactly one tag frees it.
            from->removeFrame(frame, false);
            to->addFrame(frame);
        }
        which |= TagLib::MPEG::File::ID3v2;
    }
    if (!tags.id3v1.empty()) {
        TagLib::Tag::duplicate(cover.ID3v1Tag(), marked.ID3v1Tag(true), true);
        which |= TagLib::MPEG::File::ID3v1;
    }
    // `which` names the tags to keep and StripOthers drops the rest. DoNotDuplicate stops TagLib
    // filling one tag from the other, so a cover with only ID3v1 does not gain an ID3v2 tag.
    if (!marked.save(which, TagLib::File::StripOthers, version, TagLib::File::DoNotDuplicate))
        return fail(cannot + " (TagLib cannot write the MP3 file)");
    return Status::success();
}

Result<std::int64_t> tagFinishedMp3(const std::filesystem::path& file, const Mp3Tags& tags,
                                    std::int64_t untaggedBytes) {
    if (tags.empty()) return untaggedBytes;
    if (Status s = writeMp3Tags(file, tags); !s) return s.failure();
    std::error_code ec;
    // Measured afresh, since saving changes the length; the error_code overload reports failure
    // without throwing.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return fail(file.string() + ": cannot read the size of the tagged file (" + ec.message() + ")");
    return static_cast<std::int64_t>(size);
}

}  // namespace sonavell
