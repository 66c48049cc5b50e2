#pragma once
// The bit rate asked of LAME, as every layer names it: the encoder takes it, a request carries it.

namespace sonavell {

// LAME's own default (constant, chosen by LAME for the rate and channels), a constant rate in kbit/s, or a
// variable quality (0 best to 9 smallest).
struct LameBitrate {
    int cbrKbps = 0;      // > 0: constant at this rate
    int vbrQuality = -1;  // 0..9: variable at this quality (when cbrKbps is 0)
    bool lameDefault() const { return cbrKbps <= 0 && vbrQuality < 0; }
};

}  // namespace sonavell
