#pragma once
// The blind detector's last stage: a folded block (the high-passed log powers of every block copy summed
// per block frame) read as soft values of the coded bits, decoded and checked.
#include <cstdint>
#include <optional>
#include <vector>

#include "watermark/blind/BlindCode.h"
#include "watermark/blind/BlindMark.h"

namespace sonavell {

struct BlindDecoded {
    std::optional<std::vector<std::uint8_t>> payload;  // only with a matching CRC-24
    double quality = 0.0;       // found: mean / deviation of the coded bits' soft values
    double rawErrorRate = 0.0;  // found: coded bits whose soft value had the wrong sign
};

// folded: kBlindBlockFrames rows of kBlindBins; count: the frames summed into each row (a row of none is
// left out). Each data pair's up-bin less its down-bin, clipped at three robust deviations so transients
// do not outvote quiet pairs, is summed into its coded bit (positive for a 0).
BlindDecoded blindDecodeFolded(const BlindLayout& layout, const BlindKey& key,
                               const std::vector<double>& folded, const std::vector<int>& count);

}  // namespace sonavell
