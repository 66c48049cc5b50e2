/*
 * Turns arbitrary bytes into calls of the decoders, the watermark code, the parsers and the
 * catalogue, and aborts as soon as a result breaks a rule. targetNamed picks the function, which
 * gets the whole input; some cut it into fields with Reader first. A refusal is a normal outcome
 * where the input may be bad, usually checked for a message, while a success is held against what
 * the input implies. Targets that need a real file share one scratch folder per process and reuse
 * names in it, so they must not run side by side on several threads.
 */
#include "FuzzTargets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/Converter.h"
#include "audio/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "catalogue/Catalogue.h"
#include "catalogue/Manifest.h"
#include "codec/FfmpegDecoder.h"
#include "codec/MpegDecoder.h"
#include "watermark/blind/BlindCode.h"
#include "watermark/echo/EchoEmbedding.h"
#include "watermark/echo/EchoExtraction.h"
#include "watermark/shared/WatermarkPayload.h"

// A failed check is a finding: print it and abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                        \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace sonavell::fuzz {

namespace {

namespace fs = std::filesystem;

// A private folder for the targets that need real files; in memory where /dev/shm is there.
class Scratch {
public:
    // mkdtemp replaces the X's in place, hence the writable string, and creates the folder for
    // this user alone. Without a folder the file targets could test nothing, so failure ends the
    // run.
    Scratch() {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string pattern = (base / "sonavell-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_ = pattern;
    }
    // Runs at a normal exit; abort() skips it, so after a failed check the folder and the files in
    // it stay behind. The error_code form keeps a failed removal from throwing out of a
    // destructor.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// Made on first use, so a run of a target that needs no file creates no folder.
Scratch& scratch() {
    static Scratch s;
    return s;
}

void writeFile(const fs::path& file, std::span<const uint8_t> bytes) {
    // O_TRUNC matters because names are reused: without it a short input would keep the tail of a
    // longer one before it. Empty input leaves an empty file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal may interrupt the write before any byte is written; that is no finding, so it
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        FUZZ_CHECK(n > 0);
        // write may take only part of the bytes; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

// Takes fields off the front of the input; missing bytes read as zero.
class Reader {
public:
    // Holds a view, not a copy: the input must outlive the reader and every part taken from it.
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    uint8_t u8() {
        if (b_.empty()) return 0;
        const uint8_t v = b_.front();
        b_ = b_.subspan(1);
        return v;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint64_t u64() {
        uint64_t v = 0;
        // The first byte is the lowest: 01 02 and then zeros give 0x0201. An input that ends early
        // leaves the high bytes zero.
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(u8()) << (8 * i);
        return v;
    }
    std::span<const uint8_t> take(std::size_t n) {
        // May give fewer bytes than asked for, so callers go by the size of what they get.
        n = std::min(n, b_.size());
        const auto part = b_.first(n);
        b_ = b_.subspan(n);
        return part;
    }
    std::span<const uint8_t> rest() { return take(b_.size()); }

private:
    std::span<const uint8_t> b_;
};

// The same bytes seen as signed samples, without a copy; the result is valid only as long as the
// input.
std::span<const int8_t> asSigned(std::span<const uint8_t> b) {
    return {reinterpret_cast<const int8_t*>(b.data()), b.size()};
}

// The bits are held as int, so the type alone would let other values through. An empty list
// passes.
bool onlyBits(const std::vector<int>& bits) {
    return std::all_of(bits.begin(), bits.end(), [](int b) { return b == 0 || b == 1; });
}

}  // namespace

void mpegDecoder(std::span<const uint8_t> bytes) {
    // An ID3v2 header has 10 bytes, so a tag size that includes it is either 0, for no tag, or at
    // least 10.
    if (bytes.size() >= 10) {
        const std::size_t tag = id3v2TagSize(bytes.first(10));
        FUZZ_CHECK(tag == 0 || tag >= 10);
    }
    auto opened = MpegDecoder::openBytes(bytes);
    if (!opened) {
        FUZZ_CHECK(!opened.error().empty());
        return;
    }
    MpegDecoder& d = **opened;
    const MpegStreamInfo& info = d.info();
    FUZZ_CHECK(info.channels == 1 || info.channels == 2);
    FUZZ_CHECK(info.rate >= 8000 && info.rate <= 48000);
    const std::int64_t estimate = d.estimatedBytes();
    // The estimate is reserved as memory below, so a small file must not claim a huge one: 1000
    // bytes of input may give at most 129536.
    FUZZ_CHECK(estimate >= 0 && estimate <= static_cast<std::int64_t>(bytes.size()) * 64 + 65536);

    // As ManipulasiMP3 reads a whole file: chunk by chunk into one array.
    PcmBytes pcm;
    pcm.reserve(static_cast<std::size_t>(estimate));
    for (;;) {
        const std::size_t at = pcm.size();
        // Grown by a full chunk so that read can write straight into the array, then cut back to
        // what it delivered. The address is taken after the resize, which may move the array.
        pcm.resize(at + ManipulasiMP3::kChunk);
        auto got =
            d.read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(pcm.data()) + at, ManipulasiMP3::kChunk));
        if (!got) {
            // A stream may break in the middle; an error with a message is accepted and what was
            // decoded so far is dropped.
            FUZZ_CHECK(!got.error().empty());
            return;
        }
        FUZZ_CHECK(*got <= ManipulasiMP3::kChunk);
        pcm.resize(at + *got);
        if (*got == 0) break;
    }
    // The end must not split a frame: 16-bit stereo has to come to a multiple of 4 bytes.
    FUZZ_CHECK(pcm.size() % static_cast<std::size_t>(d.pcmFormat().frameSize) == 0);
}

void waveReader(std::span<const uint8_t> bytes) {
    // The bytes are stored as c.wav while the reader is asked for c.mp3, which this target does
    // not write, so the audio has to come from the WAVE file of the same base name.
    writeFile(scratch() / "c.wav", bytes);
    ManipulasiMP3 mp3;
    auto pcm = mp3.BacaMP3(scratch() / "c.mp3");
    if (!pcm) {
        FUZZ_CHECK(!pcm.error().empty());
        // Bad contents must be reported as unreadable audio and not as some other kind of error.
        FUZZ_CHECK(pcm.kind() == ErrorKind::ReadAudio);
        return;
    }
    const auto& format = mp3.getAudioFormat();
    FUZZ_CHECK(format && format->channels >= 1 && format->frameSize == 2 * format->channels);
    FUZZ_CHECK(pcm->size() % static_cast<std::size_t>(format->frameSize) == 0);
}

void detector(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    // The bits of the first byte choose the path: 1 embeds before detecting, 2 turns on the log, 4
    // keeps the bit count of the plain path to 16 bits, and 8 takes the strength from raw input
    // bytes.
    const uint8_t mode = r.u8();
    std::ostringstream log;
    std::ostream* logTo = (mode & 2) ? &log : nullptr;

    if ((mode & 1) == 0) {
        // Two arbitrary streams and a bit count: small, or any 64-bit value.
        const std::int64_t n = (mode & 4) ? r.u16() : static_cast<std::int64_t>(r.u64());
        const std::size_t split = r.u16();
        const auto rest = r.rest();
        // The split is held to what is left, so either stream may be empty and their lengths may
        // differ.
        const auto marked = rest.first(std::min(split, rest.size()));
        const auto original = rest.subspan(marked.size());
        auto det = Ekstraksi(asSigned(marked), asSigned(original), n, 44100.0, kAlphaPresets, logTo);
        if (!det) {
            FUZZ_CHECK(!det.error().empty());
            return;
        }
        // The count may be negative or far larger than the streams; a success is accepted only
        // with exactly that many bits.
        FUZZ_CHECK(n >= 0 && det->bits.size() == static_cast<std::size_t>(n));
        FUZZ_CHECK(det->mark >= 0 && det->mark <= kMaxMark);
        FUZZ_CHECK(onlyBits(det->bits));
        return;
    }

    // Embed first, then detect in the result.
    const int d = static_cast<int>(r.u8()) - 1;
    double alpha = kAlphaPresets[r.u8() % kAlphaPresets.size()];
    const bool preset = (mode & 8) == 0;
    if (!preset) {
        const uint64_t raw = r.u64();
        // Any eight bytes make a double, so NaN, infinities and negative values reach the embedder
        // too.
        std::memcpy(&alpha, &raw, sizeof alpha);
    }
    const std::size_t nbits = r.u16() % 4096;
    // Rounded up to whole bytes: 13 bits take 2. If the input ends early, the bits not covered
    // stay 0.
    const auto packed = r.take((nbits + 7) / 8);
    std::vector<int> bits(nbits, 0);
    for (std::size_t i = 0; i < nbits && i / 8 < packed.size(); ++i)
        bits[i] = (packed[i / 8] >> (7 - i % 8)) & 1;
    const auto original = asSigned(r.rest());
    // KykDiBuku changes this copy in place; the original stays as it was for the comparisons and
    // for the detector.
    PcmBytes marked(original.begin(), original.end());

    // d runs from -1 to 254 here, so delays that make no sense are tried as well.
    auto embedded = KykDiBuku(marked, bits, alpha, d);
    if (!embedded) {
        // A refused embedding must leave every byte of the audio untouched.
        FUZZ_CHECK(std::equal(marked.begin(), marked.end(), original.begin(), original.end()));
        return;
    }
    FUZZ_CHECK(embedded->bitsWritten == nbits);
    // With no bits nothing is written, so the last position is checked only when there are some.
    if (nbits > 0) FUZZ_CHECK(embedded->lastWritten < marked.size());

    // At d·1000 Hz the slider's longest delay is d bytes.
    auto det =
        Ekstraksi(marked, original, static_cast<std::int64_t>(nbits), 1000.0 * d, kAlphaPresets, logTo);
    // A refusal is allowed at this point; only the stricter case further down demands a result.
    if (det) {
        FUZZ_CHECK(det->bits.size() == nbits);
        FUZZ_CHECK(onlyBits(det->bits));
    }
    // When the first change lies one delay after the start, the detector must find that delay and read
    // back exactly the embedded bits.
    if (!preset || nbits == 0) return;
    const std::size_t start = embedded->start;
    // Looks for the first changed byte after the start. With start 100 and d 5 it has to be byte
    // 105; an earlier one would suggest a shorter delay, and a later one means the first echo
    // changed nothing.
    std::size_t j = start + 1;
    while (j < marked.size() && marked[j] == original[j]) ++j;
    if (j == start + static_cast<std::size_t>(d) && d <= kMaxMark) {
        FUZZ_CHECK(det.ok());
        FUZZ_CHECK(det->mark == d);
        FUZZ_CHECK(det->bits == bits);
    }
}

void wmLength(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    const uint8_t mode = r.u8();
    const auto rawName = r.take(r.u8() % 48);
    std::string name(rawName.begin(), rawName.end());
    // A slash would lead out of the scratch folder or into one that does not exist, and a zero
    // byte would end the name early for the system calls.
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    // These names are empty or stand for folders; with the underscore they become plain file
    // names, such as ".._".
    if (name.empty() || name == "." || name == "..") name += "_";
    const auto contents = r.rest();
    const fs::path file = scratch() / name;
    std::error_code ec;
    // A directory has no watermark length, so getWMLength must refuse it; every regular file must
    // be accepted, even an empty one.
    if (mode & 1) {
        fs::create_directory(file, ec);
        FUZZ_CHECK(!ec);
    } else {
        writeFile(file, contents);
    }
    auto w = getWMLength(file);
    if (mode & 1) {
        FUZZ_CHECK(!w.ok());
    } else {
        FUZZ_CHECK(w.ok());
        FUZZ_CHECK(w->bits == 8 * static_cast<std::int64_t>(contents.size()));
        FUZZ_CHECK(w->ext == extensionOf(name));
    }
    // The names come from the input, so leftovers would pile up, and an old file could stand where
    // a later input needs a directory.
    fs::remove(file, ec);
}

void textPayload(std::span<const uint8_t> bytes) {
    const std::vector<uint8_t> input(bytes.begin(), bytes.end());
    const LoadedText t = loadTextWatermark(input);
    // Checked before the contents, because std::equal below reads as many bytes of the input as
    // were loaded. Together the two checks say that the text is a prefix of the file.
    FUZZ_CHECK(t.bytes.size() <= input.size());
    FUZZ_CHECK(std::equal(t.bytes.begin(), t.bytes.end(), input.begin(),
                          [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    // A UTF-8 file counts code points (lead bytes), any other file every byte.
    const bool utf8 = isValidUtf8(input);
    // Line feeds are free. In UTF-8 the bytes of the form 10xxxxxx are skipped, so an é followed
    // by a line feed is three bytes but counts as one.
    const auto counted = std::count_if(t.bytes.begin(), t.bytes.end(), [utf8](char c) {
        return c != '\n' && !(utf8 && (static_cast<uint8_t>(c) & 0xC0) == 0x80);
    });
    if (utf8)
        FUZZ_CHECK(isValidUtf8(std::span(reinterpret_cast<const uint8_t*>(t.bytes.data()), t.bytes.size())));
    FUZZ_CHECK(counted <= kMaxTextCharacters);
    // The flag is set once the limit is reached, even if the text ends right there; below the
    // limit nothing may be missing.
    FUZZ_CHECK(t.cut == (counted == kMaxTextCharacters));
    if (!t.cut) FUZZ_CHECK(t.bytes.size() == input.size());

    // The same through a file.
    writeFile(scratch() / "w.txt", bytes);
    auto fromFile = loadTextWatermarkFile(scratch() / "w.txt");
    FUZZ_CHECK(fromFile.ok() && fromFile->bytes == t.bytes && fromFile->cut == t.cut);

    // Bits and back again.
    const std::vector<uint8_t> payload(t.bytes.begin(), t.bytes.end());
    // Eight bits per byte, and packing them again must give the same bytes, or a watermark could
    // not be read back as it was written.
    const std::vector<int> bits = payloadBits(payload);
    FUZZ_CHECK(bits.size() == 8 * payload.size());
    FUZZ_CHECK(onlyBits(bits));
    FUZZ_CHECK(Converter::BitToByte(bits) == payload);
}

void manifest(std::span<const uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const fs::path folder = "/batch";
    auto m = parseManifest(text, folder);
    if (!m) {
        FUZZ_CHECK(!m.error().empty() && m.kind() == ErrorKind::Input);
    } else {
        std::size_t lastLine = 0;
        for (std::size_t i = 0; i < m->rows.size(); ++i) {
            const ManifestRow& row = m->rows[i];
            // Rows are numbered from 1 without gaps, those with a problem included, while their
            // line numbers only have to rise and may skip lines.
            FUZZ_CHECK(row.number == i + 1);
            FUZZ_CHECK(row.line > lastLine);
            lastLine = row.line;
            // A row with a problem will not be marked, so nothing is asked of its paths.
            if (!row.problem.empty()) continue;
            // A row to mark names its files in full.
            FUZZ_CHECK(row.cover.is_absolute() && row.output.is_absolute() && !row.watermark.empty());
            FUZZ_CHECK(row.output.filename().string().ends_with(".mp3"));
            // A watermark given as "text:" has no file; any other must name one.
            FUZZ_CHECK(row.watermarkFile.empty() == row.watermark.starts_with("text:"));
        }
    }

    // The same bytes as a file: read or refused alike, row for row.
    const fs::path file = scratch() / "manifest.csv";
    writeFile(file, bytes);
    auto read = readManifest(file);
    FUZZ_CHECK(read.ok() == m.ok());
    if (!read) {
        FUZZ_CHECK(!read.error().empty());
        return;
    }
    FUZZ_CHECK(read->rows.size() == m->rows.size());
    // Once the files are checked, no two rows to mark write one output, and none writes over an input.
    std::set<fs::path> outputs;
    for (const ManifestRow& row : read->rows) {
        if (!row.problem.empty()) continue;
        // The paths are resolved first, so that two spellings of one place collide:
        // /batch/a/../x.mp3 and /batch/x.mp3 are one output. insert reports false for the second.
        FUZZ_CHECK(outputs.insert(fs::weakly_canonical(row.output)).second);
        FUZZ_CHECK(!sameFile(row.output, row.cover) && !sameFile(row.output, file));
    }
}

void blindKey(std::span<const uint8_t> bytes) {
    const fs::path file = scratch() / "key";
    writeFile(file, bytes);
    auto key = readBlindKey(file);
    if (!key) {
        FUZZ_CHECK(!key.error().empty() && key.kind() == ErrorKind::Input);
        return;
    }
    FUZZ_CHECK(key->lo != 0 || key->hi != 0);
    // The key is the file's 32 hexadecimal digits, white space aside.
    std::string digits;
    for (const uint8_t b : bytes)
        if (!std::isspace(b)) digits.push_back(static_cast<char>(b));
    // The first 16 digits form hi and the last 16 lo, each with its most significant byte first:
    // digits that begin 0123 give a hi that begins 0x0123.
    const auto asKey = [](std::span<const uint8_t> raw) {
        BlindKey k{0, 0};
        for (std::size_t i = 0; i < 8; ++i) {
            k.hi = (k.hi << 8) | raw[i];
            k.lo = (k.lo << 8) | raw[8 + i];
        }
        return k;
    };
    // Has to come before the conversion: substr throws past the end of a shorter text, and stoi
    // throws where it finds no hexadecimal digit.
    FUZZ_CHECK(digits.size() == 32 && std::all_of(digits.begin(), digits.end(), [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) != 0;
               }));
    std::vector<uint8_t> raw;
    for (std::size_t i = 0; i < 32; i += 2)
        raw.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    FUZZ_CHECK(*key == asKey(raw));
}

void catalogueFile(std::span<const uint8_t> bytes) {
    const fs::path file = scratch() / "catalogue.db";
    std::error_code ec;
    // A journal left by an earlier input would be replayed into this one.
    for (const char* side : {"-journal", "-wal", "-shm"}) fs::remove(file.string() + side, ec);
    writeFile(file, bytes);
    auto cat = Catalogue::open(file);
    if (!cat) {
        FUZZ_CHECK(!cat.error().empty());
        return;
    }
    auto entries = cat->list();
    // A damaged catalogue may fail here and still answer other calls, so the target goes on to the
    // lookup and the removal either way.
    if (!entries) FUZZ_CHECK(!entries.error().empty());
    // A suspect made of the input's own words, so stored keys are sometimes hit.
    std::vector<std::uint32_t> items(std::min<std::size_t>(bytes.size() / 4, 512));
    // Uses at most the first 2048 bytes, and a rest of under four is dropped: 10 bytes give two
    // items. With no items the copy is skipped, as memcpy must not be given null pointers.
    if (!items.empty()) std::memcpy(items.data(), bytes.data(), items.size() * 4);
    auto found = cat->lookup(items, 3);
    if (!found) {
        FUZZ_CHECK(!found.error().empty());
    } else {
        // Three is the limit passed to the lookup, and each error rate has to be a fraction from 0
        // to 1; the check also fails on NaN.
        FUZZ_CHECK(found->size() <= 3);
        for (const CatalogueMatch& match : *found)
            FUZZ_CHECK(match.bitErrors >= 0.0 && match.bitErrors <= 1.0);
    }
    // Takes the deleting path through whatever the input left in the tables. Removing something or
    // nothing is equally fine; only an error without a message is a finding.
    auto removed = cat->remove("/");
    if (!removed) FUZZ_CHECK(!removed.error().empty());
}

// An unknown name gives a null pointer, which the caller has to test before calling it.
Target targetNamed(std::string_view name) {
    if (name == "mpeg") return mpegDecoder;
    if (name == "wave") return waveReader;
    if (name == "detector") return detector;
    if (name == "wmlength") return wmLength;
    if (name == "text") return textPayload;
    if (name == "manifest") return manifest;
    if (name == "blindkey") return blindKey;
    if (name == "catalogue") return catalogueFile;
    if (name == "ffmpeg") return ffmpegReader;
    return nullptr;
}

}  // namespace sonavell::fuzz

// ---- the FFmpeg reader ----

namespace sonavell::fuzz {

void ffmpegReader(std::span<const uint8_t> bytes) {
    auto decoder = FfmpegDecoder::openBytes(bytes);
    if (!decoder) {
        FUZZ_CHECK(!decoder.error().empty());
        return;
    }
    const PcmFormat format = (*decoder)->pcmFormat();
    FUZZ_CHECK(format.channels == 1 || format.channels == 2);
    FUZZ_CHECK(format.sampleRate > 0 && format.sampleSizeInBits == 16);
    // Two bytes per sample: 2 for mono, 4 for stereo. The 4099-byte buffer is a multiple of
    // neither, so a full read may give at most 4098 or 4096 bytes.
    const auto frameBytes = static_cast<std::size_t>(2 * format.channels);
    // Odd sizes on purpose: every read still gives whole frames. A bound on the output keeps a tiny input
    // that claims hours of audio from running for minutes.
    std::vector<uint8_t> out(4099);
    std::size_t total = 0;
    // Stops after 16 MiB of PCM; the total may pass that by less than one buffer.
    while (total < (std::size_t{1} << 24)) {
        auto n = (*decoder)->read(out);
        // Damage found after a good start ends the run without a finding.
        if (!n) return;
        FUZZ_CHECK(*n <= out.size() && *n % frameBytes == 0);
        if (*n == 0) break;
        total += *n;
    }
}

}  // namespace sonavell::fuzz
