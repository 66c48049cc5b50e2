#pragma once
// Floats (or doubles) side by side: GCC and Clang keep them in one vector register on any x86-64, so the
// hot loops of the channel fit and the time map run four lags or places at a time without intrinsics.
#include <cstring>

namespace sonavell {

using Floats4 = float __attribute__((vector_size(16)));
using Doubles2 = double __attribute__((vector_size(16)));

inline Floats4 load4(const float* p) {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, Floats4 v) { std::memcpy(p, &v, sizeof v); }

}  // namespace sonavell
