#pragma once
// Owners for FFTW's plans and buffers, shared by the modes that transform audio. FFTW's planner is not
// thread-safe (executing a plan is), and the modes can plan on different threads of one process: every
// plan is made under the one lock below, whichever mode makes it.

#include <fftw3.h>

#include <cstddef>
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

// Cross-correlation by FFT at one real size: both signals forward (rx into cx, ry into cy), then the
// product in cx back into rx.
struct FftwCrossPlans {
    std::size_t n = 0;
    FftwFloatBuffer rx, ry;
    FftwComplexBuffer cx, cy;
    FftwPlanPtr fx, fy, inv;

    void plan(std::size_t size) {
        n = size;
        const std::size_t bins = n / 2 + 1;
        rx.reset(fftwf_alloc_real(n));
        ry.reset(fftwf_alloc_real(n));
        cx.reset(fftwf_alloc_complex(bins));
        cy.reset(fftwf_alloc_complex(bins));
        std::lock_guard lock(fftwPlanLock());
        const int len = static_cast<int>(n);
        fx.reset(fftwf_plan_dft_r2c_1d(len, rx.get(), cx.get(), FFTW_ESTIMATE));
        fy.reset(fftwf_plan_dft_r2c_1d(len, ry.get(), cy.get(), FFTW_ESTIMATE));
        inv.reset(fftwf_plan_dft_c2r_1d(len, cx.get(), rx.get(), FFTW_ESTIMATE));
    }

    // rx[l] becomes n times the circular sum over i of rx[i + l] * ry[i].
    void correlate() {
        fftwf_execute(fx.get());
        fftwf_execute(fy.get());
        for (std::size_t i = 0; i < n / 2 + 1; ++i) {
            const float re = cx[i][0] * cy[i][0] + cx[i][1] * cy[i][1];
            const float im = cx[i][1] * cy[i][0] - cx[i][0] * cy[i][1];
            cx[i][0] = re;
            cx[i][1] = im;
        }
        fftwf_execute(inv.get());
    }
};

}  // namespace sonavell
