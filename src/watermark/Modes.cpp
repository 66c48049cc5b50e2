#include "Modes.h"

namespace sonavell {

namespace {

// In the order of WatermarkMode. Byte-echo needs the original and the watermark file (its size gives the
// length), robust the original (the watermark file only adds the verdict), blind neither.
const ModeRow kModes[] = {
    {WatermarkMode::ByteEcho, embedEcho, markEcho, extractEcho, {true, true}},
    {WatermarkMode::Robust, embedRobust, markRobust, extractRobust, {true, false}},
    {WatermarkMode::Blind, embedBlind, markBlind, extractBlind, {false, false}},
};

}  // namespace

const ModeRow& modeRow(WatermarkMode mode) { return kModes[static_cast<int>(mode)]; }

}  // namespace sonavell
