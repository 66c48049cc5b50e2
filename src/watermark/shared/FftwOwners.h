#pragma once
// Owners for FFTW's plans and buffers, shared by the modes that transform audio. Of FFTW's calls only the
// execute ones are thread-safe, and the modes plan on different threads of one process: every plan is
// made and destroyed under the one lock below, whichever mode owns it.

#include <fftw3.h>

#include <complex>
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

// A real transform of one length on its own buffers: forward from time() into freq(), inverse back.
// Planned on the constructing thread; a forward-only one plans no inverse.
class RealFft {
public:
    enum Directions { Both, ForwardOnly };
    RealFft() = default;
    explicit RealFft(std::size_t n, Directions directions = Both)
        : n_(n), time_(fftwf_alloc_real(n)), freq_(fftwf_alloc_complex(n / 2 + 1)) {
        const int len = static_cast<int>(n);
        forward_ =
            FftwPlan([&] { return fftwf_plan_dft_r2c_1d(len, time_.get(), freq_.get(), FFTW_ESTIMATE); });
        if (directions == Both)
            inverse_ =
                FftwPlan([&] { return fftwf_plan_dft_c2r_1d(len, freq_.get(), time_.get(), FFTW_ESTIMATE); });
    }

    std::size_t size() const { return n_; }
    explicit operator bool() const { return static_cast<bool>(forward_); }
    float* time() { return time_.get(); }
    const float* time() const { return time_.get(); }
    fftwf_complex* bins() { return freq_.get(); }
    std::complex<float>* freq() { return reinterpret_cast<std::complex<float>*>(freq_.get()); }
    const float* freqData() const { return reinterpret_cast<const float*>(freq_.get()); }
    void forward() { fftwf_execute(forward_.get()); }
    void inverse() { fftwf_execute(inverse_.get()); }
    // The same plans on other buffers of this size from fftwf_alloc_*: one transform serves several
    // threads, each with buffers of its own.
    void forward(float* time, fftwf_complex* freq) const {
        fftwf_execute_dft_r2c(forward_.get(), time, freq);
    }
    void inverse(fftwf_complex* freq, float* time) const {
        fftwf_execute_dft_c2r(inverse_.get(), freq, time);
    }

private:
    std::size_t n_ = 0;
    FftwFloatBuffer time_;
    FftwComplexBuffer freq_;
    FftwPlan forward_, inverse_;
};

// Cross-correlation by FFT at one real size: x and y forward, then the product in x's spectrum back into
// x's time buffer.
struct FftwCrossPlans {
    RealFft x, y;

    void plan(std::size_t size) {
        x = RealFft(size);
        y = RealFft(size, RealFft::ForwardOnly);
    }
    std::size_t size() const { return x.size(); }

    // x.time()[l] becomes n times the circular sum over i of x.time()[i + l] * y.time()[i].
    void correlate() {
        x.forward();
        y.forward();
        fftwf_complex* cx = x.bins();
        const fftwf_complex* cy = y.bins();
        for (std::size_t i = 0; i < size() / 2 + 1; ++i) {
            const float re = cx[i][0] * cy[i][0] + cx[i][1] * cy[i][1];
            const float im = cx[i][1] * cy[i][0] - cx[i][0] * cy[i][1];
            cx[i][0] = re;
            cx[i][1] = im;
        }
        x.inverse();
    }
};

}  // namespace sonavell
