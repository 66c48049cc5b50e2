#pragma once
// Convolutional codes as the modes use them: the encoder, and libfec's soft-decision Viterbi decoder for
// the two codes it has (rate 1/3 with K = 9, rate 1/6 with K = 15).
#include <cstdint>
#include <span>
#include <vector>

namespace sonavell {

enum class ViterbiCode { Rate3K9, Rate6K15 };

// The code's output for `bits` followed by K - 1 zero bits that end it in state 0: for each input bit, the
// parity of the last K input bits under each polynomial (the newest bit lowest), in libfec's order.
std::vector<std::uint8_t> convolutionalEncode(std::span<const std::uint8_t> bits, std::span<const int> polys,
                                              int constraint);

// libfec's 8-bit symbols: 128 + scale * v for each soft value, rounded and held to 0..255 (0 a sure 0).
std::vector<unsigned char> viterbiSymbols(std::span<const float> soft, double scale);

// The `bits` data bits the symbols of a codeword spell, packed most significant first; empty when libfec
// cannot set up a decoder.
std::vector<std::uint8_t> viterbiDecode(ViterbiCode code, std::span<const int> polys,
                                        std::span<unsigned char> symbols, int bits);

}  // namespace sonavell
