#pragma once
// TagLib adapter: the ID3 tags of a cover MP3, carried over to the marked MP3.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/Result.h"

namespace sonavell {

// The tags exactly as they stand in the file: the ID3v2 tag at its start (header, frames, padding, footer)
// and the 128-byte ID3v1 tag at its end. Either may be empty.
struct Mp3Tags {
    std::vector<uint8_t> id3v2;
    std::vector<uint8_t> id3v1;
    bool empty() const { return id3v2.empty() && id3v1.empty(); }
};

// Takes the tags out of an MPEG audio file without interpreting them; a file without tags, or a RIFF WAVE
// file, gives empty tags. A FLAC, Ogg or MP4 master's tags (Vorbis comments, MP4 atoms) are read by TagLib
// and given as the ID3v2 tag carrying the same fields. Fails only when the file cannot be read.
Result<Mp3Tags> readMp3Tags(const std::filesystem::path& file);

// Has TagLib parse `tags` and write them onto the untagged MP3 file `file`, in place: the ID3v2 tag (every
// frame, in the cover's ID3v2 version 3 or 4) before the audio frames, the ID3v1 tag after them. The audio
// frames are not touched. Fails when TagLib cannot read a tag or cannot write the file; the file may then be
// partly rewritten, so callers write it under a temporary name. Empty tags leave the file untouched.
Status writeMp3Tags(const std::filesystem::path& file, const Mp3Tags& tags);

// The step every MP3 save takes before its rename: writeMp3Tags on the finished file under its temporary
// name, then that file's size in bytes (`untaggedBytes` when there are no tags).
Result<std::int64_t> tagFinishedMp3(const std::filesystem::path& file, const Mp3Tags& tags,
                                    std::int64_t untaggedBytes);

}  // namespace sonavell
