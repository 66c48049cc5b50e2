#pragma once
// Owners for FFTW's plans and buffers, shared by the modes that transform audio. FFTW's planner is not
// thread-safe (executing a plan is), and the modes can plan on different threads of one process: every
// plan is made under the one lock below, whichever mode makes it.

#include <fftw3.h>

#include <memory>
#include <mutex>
#include <type_traits>

namespace sonavell {

inline std::mutex& fftwPlanLock() {
    static std::mutex m;
    return m;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
struct FftwPlanDestroy {
    void operator()(std::remove_pointer_t<fftwf_plan>* p) const { fftwf_destroy_plan(p); }
};
using FftwPlanPtr = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, FftwPlanDestroy>;
using FftwFloatBuffer = std::unique_ptr<float[], FftwFree>;
using FftwComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;

}  // namespace sonavell
