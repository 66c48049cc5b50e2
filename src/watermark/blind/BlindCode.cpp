/*
 * Turns a watermark of a few bytes into the coded bits of blind mode and back. To embed,
 * blindFrameMessage builds a message of fixed length with a CRC and whitens it by the key, and
 * blindConvEncode spreads it over more bits. To read, blindViterbi turns soft values into message
 * bits, and blindUnframeMessage takes the whitening off and returns a payload only if the CRC
 * agrees. Both directions must use the same key and the same polynomials. BlindRng supplies the
 * bits drawn from the key, and readBlindKey reads a key from a file.
 */
#include "watermark/blind/BlindCode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "watermark/shared/Bits.h"
#include "watermark/shared/ConvolutionalCode.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

namespace {

// Bits of a user key's upper half, mixed per stream and index (MurmurHash3's finaliser). The built-in key
// has no upper half, which keeps its tables those of the measured design.
std::uint64_t mixUpper(std::uint64_t hi, std::uint64_t stream, std::uint64_t index) {
    if (hi == 0) return 0;
    // Stream and index enter before the mixing, so each pair draws different bits from the same
    // upper half.
    std::uint64_t z = hi ^ (stream << 40) ^ (index * 0xC2B2AE3D27D4EB4Full);
    z ^= z >> 33;
    z *= 0xFF51AFD7ED558CCDull;
    z ^= z >> 33;
    z *= 0xC4CEB9FE1A85EC53ull;
    return z ^ (z >> 33);
}

// Octal, one generator for each of the coded bits sent per message bit. The encoder and the
// decoder share this table: a changed entry or order makes files already marked unreadable.
constexpr int kPolys[kBlindRate] = {044703, 052637, 056753, 077145, 043267, 046507};

// Depends only on the key and the position, so XORing with it a second time restores the bits.
std::vector<std::uint8_t> whitening(const BlindKey& key, std::size_t n) {
    BlindRng rng(key, kStreamWhiten);
    std::vector<std::uint8_t> pn(n);
    for (auto& b : pn) b = rng.bit();
    return pn;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // The cast to unsigned char is needed because tolower is undefined for negative values. 'F'
    // becomes 'f' and gives 15; anything but a hexadecimal digit gives -1.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

BlindRng::BlindRng(const BlindKey& key, std::uint64_t stream, std::uint64_t index)
    : state_(key.lo ^ (stream * 0xD1B54A32D192ED03ull) ^ (index * 0x9E3779B97F4A7C15ull) ^
             mixUpper(key.hi, stream, index)) {}

// A SplitMix64 step: the state only counts up by a constant, wrapping at 64 bits, and the mixing
// is applied to a copy. The same key, stream and index therefore repeat the same sequence.
std::uint64_t BlindRng::next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Result<BlindKey> readBlindKey(const std::filesystem::path& file) {
    auto bytes = readWholeFile(file);
    if (!bytes) return fail(ErrorKind::Input, bytes.error());
    // One form only: 32 hexadecimal digits. Sixteen digits, or sixteen bytes of anything, are a key
    // typed short or the wrong file, never silently another key.
    std::string digits;
    // Collected over the whole file, so a wrong character is reported ahead of a wrong length.
    bool hex = true;
    for (const std::uint8_t b : *bytes) {
        if (std::isspace(b)) continue;
        if (hexValue(static_cast<char>(b)) < 0) hex = false;
        digits.push_back(static_cast<char>(b));
    }
    if (!hex)
        return fail(ErrorKind::Input, file.string() +
                                          ": not a key; a key file holds 32 hexadecimal digits (128 bits), "
                                          "spaces and line breaks aside");
    if (digits.size() != 32)
        return fail(ErrorKind::Input, file.string() + ": holds " + std::to_string(digits.size()) +
                                          " hexadecimal digits; a key is 32 (128 bits)");
    std::vector<std::uint8_t> raw;
    // Relies on the two checks above: there are 32 digits, and hexValue never gives -1 for them.
    // "7f" becomes 7 * 16 + 15 = 127.
    for (std::size_t i = 0; i < 32; i += 2)
        raw.push_back(static_cast<std::uint8_t>(hexValue(digits[i]) * 16 + hexValue(digits[i + 1])));
    BlindKey key{0, 0};
    // Most significant byte first: the first 16 digits make `hi`, the last 16 `lo`.
    for (std::size_t i = 0; i < 8; ++i) {
        key.hi = (key.hi << 8) | raw[i];
        key.lo = (key.lo << 8) | raw[8 + i];
    }
    if (key.lo == 0 && key.hi == 0) return fail(ErrorKind::Input, file.string() + ": the key is all zeros");
    return key;
}

// Takes one bit per element, in order, and looks at its lowest bit only. The start value is not
// zero, so leading zero bits change the result too; an empty span returns the start value.
std::uint32_t blindCrc24(std::span<const std::uint8_t> bits) {
    std::uint32_t crc = 0xB704CE;
    for (const std::uint8_t b : bits) {
        crc ^= static_cast<std::uint32_t>(b & 1) << 23;
        crc = (crc & 0x800000) ? ((crc << 1) ^ 0x864CFB) : (crc << 1);
        crc &= 0xFFFFFF;
    }
    return crc;
}

Result<std::vector<std::uint8_t>> blindFrameMessage(std::span<const std::uint8_t> payload,
                                                    const BlindKey& key) {
    if (payload.empty()) return fail(ErrorKind::Watermark, "the watermark is empty");
    if (payload.size() > kBlindMaxBytes)
        return fail(ErrorKind::Watermark, "the watermark is " + std::to_string(payload.size()) +
                                              " bytes; blind mode carries at most " +
                                              std::to_string(kBlindMaxBytes) + " bytes");
    std::vector<std::uint8_t> bits;
    bits.reserve(kBlindMessageBits);
    // Stored as the length less one, so 1 byte is written as 0. The empty payload refused above
    // would wrap round here.
    const auto len = static_cast<unsigned>(payload.size() - 1);
    appendBits(bits, len, kBlindLengthBits);
    appendBits(bits, payload);
    // Zeros fill the body to its full size, so the message has the same length for every payload.
    // The CRC is taken after this and covers length, payload and padding.
    bits.resize(kBlindLengthBits + 8 * kBlindMaxBytes, 0);
    appendBits(bits, blindCrc24(bits), 24);
    const auto pn = whitening(key, bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] ^= pn[i];
    return bits;
}

std::optional<std::vector<std::uint8_t>> blindUnframeMessage(std::span<const std::uint8_t> bits,
                                                             const BlindKey& key) {
    if (bits.size() != kBlindMessageBits) return std::nullopt;
    std::vector<std::uint8_t> msg(bits.begin(), bits.end());
    const auto pn = whitening(key, msg.size());
    // Undoes the whitening. With another key the bits come out wrong, and the CRC below is what
    // notices it.
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>((msg[i] ^ pn[i]) & 1);
    constexpr std::size_t body = kBlindMessageBits - 24;
    const std::span<const std::uint8_t> bitsRead(msg);
    if (blindCrc24(bitsRead.first(body)) != valueOf(bitsRead.subspan(body))) return std::nullopt;
    // Read only once the CRC has matched. A field of 4 means 5 bytes, so the 40 bits after it are
    // the payload and the padding is left out.
    const std::size_t n = valueOf(bitsRead.first(kBlindLengthBits)) + 1;
    return bytesOf(bitsRead.subspan(kBlindLengthBits, 8 * n));
}

std::vector<std::uint8_t> blindConvEncode(std::span<const std::uint8_t> bits) {
    return convolutionalEncode(bits, kPolys, kBlindMemory + 1);
}

std::vector<std::uint8_t> blindViterbi(std::span<const float> soft) {
    // Each step has kBlindRate soft values, and the last kBlindMemory steps are the encoder's
    // tail, not message. At rate 6, 600 values are 100 steps, less the tail. An empty or too short
    // input stops at the next line, before the division by its size.
    const int nbits = static_cast<int>(soft.size()) / kBlindRate - kBlindMemory;
    if (nbits <= 0) return {};
    double sum = 0.0;
    for (const float v : soft) sum += static_cast<double>(v) * v;
    // libfec takes 8-bit symbols, 0 for a sure 0 and 255 for a sure 1: a typical value sits well inside.
    const double rms = std::sqrt(sum / static_cast<double>(soft.size()));
    // Scaling by the RMS makes the result independent of the level of the input: at an RMS of 0.5
    // the scale is 80, and a value of 0.5 becomes 40 in size. Input of zeros alone gets scale 0
    // instead of a division by zero.
    const double scale = rms > 0.0 ? 40.0 / rms : 0.0;
    // Positive soft values mean 0 here: the scale's sign turns them round.
    std::vector<unsigned char> syms = viterbiSymbols(soft, -scale);
    const std::vector<std::uint8_t> packed = viterbiDecode(ViterbiCode::Rate6K15, kPolys, syms, nbits);
    if (packed.empty()) return {};
    return bitsOf(packed, static_cast<std::size_t>(nbits));
}

}  // namespace sonavell
