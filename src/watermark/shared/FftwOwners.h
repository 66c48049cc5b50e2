#pragma once
// Owners for FFTW's plans and buffers, shared by the modes that transform audio. Of FFTW's calls only the
// execute ones are thread-safe, and the modes plan on different threads of one process: every plan is
// made and destroyed under the one lock below, whichever mode owns it.

#include <fftw3.h>

#include <concepts>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace sonavell {

namespace detail {
inline std::mutex& fftwPlannerLock() {
    static std::mutex m;
    return m;
}
}  // namespace detail

// One single-precision plan. The constructor runs `make` (one fftwf_plan_* call) under the planner lock,
// the destructor destroys the plan under it; executing needs no lock.
class FftwPlan {
public:
    FftwPlan() = default;
    template <class Make>
    requires std::same_as<std::invoke_result_t<Make&>, fftwf_plan>
    explicit FftwPlan(Make make) {
        std::lock_guard lock(detail::fftwPlannerLock());
        plan_ = make();
    }
    FftwPlan(FftwPlan&& other) noexcept : plan_(std::exchange(other.plan_, nullptr)) {}
    FftwPlan& operator=(FftwPlan&& other) noexcept {
        if (this != &other) {
            destroy();
            plan_ = std::exchange(other.plan_, nullptr);
        }
        return *this;
    }
    ~FftwPlan() { destroy(); }

    fftwf_plan get() const { return plan_; }
    explicit operator bool() const { return plan_ != nullptr; }

private:
    void destroy() noexcept {
        if (plan_ == nullptr) return;
        std::lock_guard lock(detail::fftwPlannerLock());
        fftwf_destroy_plan(plan_);
        plan_ = nullptr;
    }
    fftwf_plan plan_ = nullptr;
};

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
using FftwFloatBuffer = std::unique_ptr<float[], FftwFree>;
using FftwComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;

// Cross-correlation by FFT at one real size: both signals forward (rx into cx, ry into cy), then the
// product in cx back into rx.
struct FftwCrossPlans {
    std::size_t n = 0;
    FftwFloatBuffer rx, ry;
    FftwComplexBuffer cx, cy;
    FftwPlan fx, fy, inv;

    void plan(std::size_t size) {
        n = size;
        const std::size_t bins = n / 2 + 1;
        rx.reset(fftwf_alloc_real(n));
        ry.reset(fftwf_alloc_real(n));
        cx.reset(fftwf_alloc_complex(bins));
        cy.reset(fftwf_alloc_complex(bins));
        const int len = static_cast<int>(n);
        fx = FftwPlan([&] { return fftwf_plan_dft_r2c_1d(len, rx.get(), cx.get(), FFTW_ESTIMATE); });
        fy = FftwPlan([&] { return fftwf_plan_dft_r2c_1d(len, ry.get(), cy.get(), FFTW_ESTIMATE); });
        inv = FftwPlan([&] { return fftwf_plan_dft_c2r_1d(len, cx.get(), rx.get(), FFTW_ESTIMATE); });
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
