/*
 * Turns a typed payload into one frame of slot bits and recovers it from soft values. Building
 * packs type and length into a header, takes a CRC-32 over header and payload, codes the two parts
 * separately, places them in the frame and scrambles it last; decoding undoes these steps in
 * reverse. The placement depends only on the frame length and the scrambling only on the position,
 * so a reader that guesses the payload length can rebuild both. Decoding a whole recording tries
 * the lengths in turn, uses the short header to discard wrong guesses cheaply and leaves the final
 * word to the CRC.
 */
#include "watermark/robust/RobustFraming.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "watermark/shared/Bits.h"
#include "watermark/shared/ConvolutionalCode.h"

namespace sonavell {

namespace {

constexpr int kTail = 8;         // K - 1 zero bits that end each codeword in state 0
constexpr int kHeaderBits = 16;  // 4 bits type, 12 bits length
constexpr std::size_t kHeaderSlots = 3 * (kHeaderBits + kTail);
// libfec's V39POLYA, V39POLYB, V39POLYC.
constexpr int kPolys[3] = {0x1ed, 0x19b, 0x127};

// Rate 1/3, K = 9, with libfec's bit order so that its decoder reads it back.
std::vector<uint8_t> convEncode(std::span<const uint8_t> bits) {
    return convolutionalEncode(bits, kPolys, 9);
}

// Decodes `bits` data bits from 3 * (bits + 8) soft values (positive means 1, 0 unknown).
std::vector<uint8_t> decodeSoft(std::span<const float> soft, int bits) {
    // Erasures are left out of the mean, or a sparse input would be scaled up too far: 3, -4, 0, 0
    // gives an rms of about 3.54 over two values and a scale of about 11.3, where counting the
    // zeros would give 2.5 and 16.
    double sum = 0.0;
    std::size_t count = 0;
    for (const float v : soft) {
        if (v != 0.0f) {
            sum += static_cast<double>(v) * v;
            ++count;
        }
    }
    // Scale so a typical value sits well inside libfec's 8-bit symbols and strong ones saturate.
    const double rms = count ? std::sqrt(sum / static_cast<double>(count)) : 1.0;
    const double scale = rms > 0.0 ? 40.0 / rms : 0.0;
    std::vector<unsigned char> syms = viterbiSymbols(soft, scale);
    return viterbiDecode(ViterbiCode::Rate3K9, kPolys, syms, bits);
}

// Scrambling sequence, one bit per frame position; fixed so embedder and detector agree everywhere.
const std::vector<uint8_t>& scrambler() {
    // Built once at the longest frame's size; shorter frames use its beginning. Changing the seed
    // or the bit taken makes existing marks unreadable.
    static const std::vector<uint8_t> pn = [] {
        std::mt19937 gen(0x50AA'2026u);
        std::vector<uint8_t> v(robustFrameSlots(kRobustMaxBytes));
        for (auto& b : v) b = static_cast<uint8_t>(gen() >> 31);
        return v;
    }();
    return pn;
}

// The header's coded bits sit evenly spread over the frame, so that its pre-check needs no permutation.
std::size_t headerPosition(std::size_t j, std::size_t frame) { return j * frame / kHeaderSlots; }

// Frame positions of the payload's coded bits, pseudo-randomly spread over the rest of the frame.
std::vector<std::size_t> bodyPositions(std::size_t frame) {
    std::vector<std::size_t> pos;
    pos.reserve(frame - kHeaderSlots);
    std::size_t j = 0;
    for (std::size_t p = 0; p < frame; ++p) {
        // Header positions rise strictly because a frame has more slots than the header, so
        // comparing with the next one alone is enough.
        if (j < kHeaderSlots && headerPosition(j, frame) == p) {
            ++j;
            continue;
        }
        pos.push_back(p);
    }
    // Seeded by the frame length, so both sides derive the same order from it. The shuffle is
    // written out because the standard fixes mt19937's output but not how std::shuffle uses it.
    std::mt19937 gen(0x1EAF'0000u + static_cast<uint32_t>(frame));
    for (std::size_t i = pos.size() - 1; i > 0; --i) std::swap(pos[i], pos[gen() % (i + 1)]);
    return pos;
}

// Needs n of at most 4095, or the length would spill into the type's bits. For n = 300 the low
// half of the first byte is 1 and the second byte is 44; decoding gives 1 * 256 + 44.
std::array<uint8_t, 2> headerBytes(PayloadType type, std::size_t n) {
    return {static_cast<uint8_t>((static_cast<unsigned>(type) << 4) | (n >> 8)),
            static_cast<uint8_t>(n & 0xff)};
}

// Decodes the header from its soft values; the length when the type is known.
std::optional<std::pair<PayloadType, std::size_t>> decodeHeader(std::span<const float> headerSoft) {
    const auto bytes = decodeSoft(headerSoft, kHeaderBits);
    if (bytes.size() != 2) return std::nullopt;
    const unsigned type = bytes[0] >> 4;
    if (type != static_cast<unsigned>(PayloadType::Text) && type != static_cast<unsigned>(PayloadType::Gif))
        return std::nullopt;
    return std::pair{static_cast<PayloadType>(type),
                     (static_cast<std::size_t>(bytes[0] & 0x0f) << 8) | bytes[1]};
}

// Covering the header too ties the checksum to type and length. The callers rule out an empty
// payload first; zlib restarts the checksum on a null buffer, which would lose the header's part.
uint32_t crcOf(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, a.data(), static_cast<uInt>(a.size()));
    crc = crc32(crc, b.data(), static_cast<uInt>(b.size()));
    return static_cast<uint32_t>(crc);
}

}  // namespace

std::size_t robustCapacityForSlots(std::size_t slots) {
    // Also keeps the unsigned subtraction below from wrapping. With 500 slots, 308 / 24 gives 12
    // bytes, whose frame takes 480.
    if (slots < robustFrameSlots(1)) return 0;
    return std::min((slots - robustFrameSlots(0)) / 24, kRobustMaxBytes);
}

Result<std::vector<uint8_t>> buildRobustFrame(const TypedPayload& payload) {
    const std::size_t n = payload.bytes.size();
    if (n == 0) return fail("the watermark is empty");
    if (n > kRobustMaxBytes)
        return fail("the watermark has " + std::to_string(n) + " bytes; the robust mode carries at most " +
                    std::to_string(kRobustMaxBytes));
    const auto header = headerBytes(payload.type, n);
    const uint32_t crc = crcOf(header, payload.bytes);
    std::vector<uint8_t> body(payload.bytes);
    // High byte first, the order in which decodeRobustFrame reassembles it.
    for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(crc >> s));

    const auto headerCode = convEncode(bitsOf(header));
    const auto bodyCode = convEncode(bitsOf(body));
    const std::size_t frame = robustFrameSlots(n);
    std::vector<uint8_t> out(frame);
    for (std::size_t j = 0; j < kHeaderSlots; ++j) out[headerPosition(j, frame)] = headerCode[j];
    const auto pos = bodyPositions(frame);
    // The sizes agree: n + 4 body bytes and the tail code to 24n + 120 bits, which is the frame
    // less its 72 header slots. For n = 1 that is 144 of 216.
    for (std::size_t i = 0; i < pos.size(); ++i) out[pos[i]] = bodyCode[i];
    const auto& pn = scrambler();
    for (std::size_t p = 0; p < frame; ++p) out[p] ^= pn[p];
    return out;
}

std::optional<TypedPayload> decodeRobustFrame(std::span<const float> frameSoft, std::size_t n) {
    const std::size_t frame = robustFrameSlots(n);
    if (n == 0 || n > kRobustMaxBytes || frameSoft.size() != frame) return std::nullopt;
    const auto& pn = scrambler();
    // A scrambled 1 inverted the bit, so the sign flips back; an erasure stays 0.
    const auto unscrambled = [&](std::size_t p) { return pn[p] ? -frameSoft[p] : frameSoft[p]; };

    std::vector<float> headerSoft(kHeaderSlots);
    for (std::size_t j = 0; j < kHeaderSlots; ++j) headerSoft[j] = unscrambled(headerPosition(j, frame));
    const auto header = decodeHeader(headerSoft);
    if (!header || header->second != n) return std::nullopt;

    const auto pos = bodyPositions(frame);
    std::vector<float> bodySoft(pos.size());
    for (std::size_t i = 0; i < pos.size(); ++i) bodySoft[i] = unscrambled(pos[i]);
    const auto body = decodeSoft(bodySoft, static_cast<int>(8 * n + 32));
    if (body.size() != n + 4) return std::nullopt;

    TypedPayload out{header->first, std::vector<uint8_t>(body.begin(), body.begin() + static_cast<long>(n))};
    const uint32_t sent = (uint32_t{body[n]} << 24) | (uint32_t{body[n + 1]} << 16) |
                          (uint32_t{body[n + 2]} << 8) | uint32_t{body[n + 3]};
    // The header is rebuilt from the decoded type and n, so a wrong type that passed the header
    // check still fails here.
    if (crcOf(headerBytes(out.type, n), out.bytes) != sent) return std::nullopt;
    return out;
}

std::optional<TypedPayload> decodeRobustSlots(std::span<const float> slotSoft) {
    const std::size_t slots = slotSoft.size();
    const auto& pn = scrambler();
    std::vector<float> headerSoft(kHeaderSlots);
    std::vector<float> folded;
    for (std::size_t n = 1; n <= robustCapacityForSlots(slots); ++n) {
        const std::size_t frame = robustFrameSlots(n);
        // Cheap pre-check: fold only the header's positions and decode 16 bits.
        for (std::size_t j = 0; j < kHeaderSlots; ++j) {
            const std::size_t p = headerPosition(j, frame);
            float acc = 0.0f;
            // Repeats add up, so agreeing values grow against noise, and a partial last frame
            // counts too. With 1000 slots and a frame of 216, position 0 sums five values and
            // position 136 only four.
            for (std::size_t i = p; i < slots; i += frame) acc += slotSoft[i];
            headerSoft[j] = pn[p] ? -acc : acc;
        }
        const auto header = decodeHeader(headerSoft);
        if (!header || header->second != n) continue;
        folded.assign(frame, 0.0f);
        for (std::size_t i = 0; i < slots; ++i) folded[i % frame] += slotSoft[i];
        // A header can match by chance, so a failed CRC moves on to the next length instead of
        // ending the search.
        if (auto payload = decodeRobustFrame(folded, n)) return payload;
    }
    return std::nullopt;
}

Result<RobustRawErrors> robustRawErrors(std::span<const float> slotSoft, const TypedPayload& payload) {
    auto frame = buildRobustFrame(payload);
    if (!frame) return frame.failure();
    RobustRawErrors out;
    for (std::size_t i = 0; i < slotSoft.size(); ++i) {
        if (slotSoft[i] == 0.0f) continue;
        ++out.counted;
        // The built frame is already scrambled, so the slots are compared as received, without
        // unscrambling.
        if ((slotSoft[i] > 0.0f) != ((*frame)[i % frame->size()] != 0)) ++out.errors;
    }
    return out;
}

}  // namespace sonavell
