/*
 * Encodes bits with a convolutional code and decodes soft values back to bits with libfec. On the
 * way back viterbiSymbols makes 8-bit symbols of the soft values, and viterbiDecode finds the data
 * bits from them. Both directions must use the same polynomials in the same order, and the symbols
 * of the encoder's zero tail must reach the decoder with the rest.
 */
#include "watermark/shared/ConvolutionalCode.h"

// fec.h declares C functions without extern "C".
extern "C" {
#include <fec.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>

namespace sonavell {

namespace {

// libfec builds its branch tables in globals when a decoder is made and its polynomials are set.
std::mutex& viterbiSetupLock() {
    static std::mutex m;
    return m;
}

// One libfec decoder of either code, deleted by its own call.
struct Decoder {
    ViterbiCode code;
    // Null when libfec fails to create the decoder; then no polynomials are set and viterbiDecode
    // returns an empty vector.
    void* handle = nullptr;
    Decoder(ViterbiCode c, std::span<const int> polys, int bits) : code(c) {
        auto* p = const_cast<int*>(polys.data());
        std::lock_guard lock(viterbiSetupLock());
        if (code == ViterbiCode::Rate3K9) {
            handle = create_viterbi39(bits);
            if (handle) set_viterbi39_polynomial(p);
        } else {
            handle = create_viterbi615(bits);
            if (handle) set_viterbi615_polynomial(p);
        }
    }
    // A copy would delete the same handle twice.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (!handle) return;
        if (code == ViterbiCode::Rate3K9) {
            delete_viterbi39(handle);
        } else {
            delete_viterbi615(handle);
        }
    }
};

}  // namespace

std::vector<std::uint8_t> convolutionalEncode(std::span<const std::uint8_t> bits, std::span<const int> polys,
                                              int constraint) {
    const std::size_t tail = static_cast<std::size_t>(constraint) - 1;
    const unsigned mask = (1u << constraint) - 1;
    std::vector<std::uint8_t> out;
    out.reserve(polys.size() * (bits.size() + tail));
    unsigned reg = 0;
    for (std::size_t i = 0; i < bits.size() + tail; ++i) {
        // With K = 3 and the polynomial 5 (binary 101), a lone 1 bit moves through the register as
        // 001, 010, 100 and gives the parities 1, 0, 1; the last two steps are the zero tail.
        reg = ((reg << 1) | (i < bits.size() ? (bits[i] & 1u) : 0u)) & mask;
        for (const int poly : polys)
            out.push_back(static_cast<std::uint8_t>(std::popcount(reg & static_cast<unsigned>(poly)) & 1));
    }
    return out;
}

std::vector<unsigned char> viterbiSymbols(std::span<const float> soft, double scale) {
    std::vector<unsigned char> syms(soft.size());
    // The clamp has to come before the cast, which is undefined outside the byte range. With scale
    // 64 a soft 1 becomes 192, while a soft 3 would be 320 and is held to 255.
    for (std::size_t i = 0; i < soft.size(); ++i)
        syms[i] = static_cast<unsigned char>(std::clamp(std::round(128.0 + scale * soft[i]), 0.0, 255.0));
    return syms;
}

std::vector<std::uint8_t> viterbiDecode(ViterbiCode code, std::span<const int> polys,
                                        std::span<unsigned char> symbols, int bits) {
    const Decoder d(code, polys, bits);
    if (!d.handle) return {};
    std::vector<std::uint8_t> data((static_cast<std::size_t>(bits) + 7) / 8);
    // The 8 and 14 added below are the K - 1 tail steps, so `symbols` must hold 3 * (bits + 8) or
    // 6 * (bits + 14) values. Starting and ending in state 0 matches the encoder's empty register
    // and its tail.
    if (code == ViterbiCode::Rate3K9) {
        init_viterbi39(d.handle, 0);
        update_viterbi39_blk(d.handle, symbols.data(), bits + 8);
        chainback_viterbi39(d.handle, data.data(), static_cast<unsigned>(bits), 0);
    } else {
        init_viterbi615(d.handle, 0);
        update_viterbi615_blk(d.handle, symbols.data(), bits + 14);
        chainback_viterbi615(d.handle, data.data(), static_cast<unsigned>(bits), 0);
    }
    return data;
}

}  // namespace sonavell
