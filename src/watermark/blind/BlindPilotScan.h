#pragma once
// The blind detector's sync: the pilot's cyclic correlation over a block's frames, for every block phase
// at once, and the statistics it and the decoding measure in (robust deviations about the median).
#include <complex>
#include <vector>

#include "watermark/blind/BlindMark.h"
#include "watermark/shared/FftwOwners.h"

namespace sonavell {

// The median of v (the upper one of an even count); 0 when v is empty.
double blindMedian(std::vector<double> v);

// Rows of kBlindBins high-passed log powers, one per analysis frame (the detector's D).
class BlindPilotScan {
public:
    // Plans the block's transforms on the calling thread.
    explicit BlindPilotScan(const BlindLayout& layout);
    BlindPilotScan(const BlindPilotScan&) = delete;
    BlindPilotScan& operator=(const BlindPilotScan&) = delete;

    // For each block phase p, how well the rows of D read as block frames (j + p) mod kBlindBlockFrames
    // carry the pilot, in robust deviations over the phases: a marked signal's phase stands out.
    std::vector<double> scan(const std::vector<float>& D);

private:
    RealFft blockFft_;
    std::vector<std::complex<float>> pilotSpectrum_;
    FftwFloatBuffer columns_;
    FftwComplexBuffer columnSpectra_;
    FftwPlan columnPlan_;
};

}  // namespace sonavell
