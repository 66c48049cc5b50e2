// FFTW's planner keeps process-wide state (wisdom, shared twiddle tables) that creating and destroying a
// plan both change: every mode's plans must do both under the one planner lock. FFTW itself is not
// instrumented, so the sanitizers cannot see a race inside it; these tests check that the lock is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "watermark/shared/FftwOwners.h"

namespace {

using sonavell::FftwComplexBuffer;
using sonavell::FftwFloatBuffer;
using sonavell::FftwPlan;

// Whether another thread can take the planner lock right now.
bool plannerLockFree() {
    bool free = false;
    std::thread([&] {
        auto& m = sonavell::detail::fftwPlannerLock();
        free = m.try_lock();
        if (free) m.unlock();
    }).join();
    return free;
}

struct Buffers {
    static constexpr int kSize = 256;
    FftwFloatBuffer time{fftwf_alloc_real(kSize)};
    FftwComplexBuffer freq{fftwf_alloc_complex(kSize / 2 + 1)};
    FftwPlan forward() {
        return FftwPlan([&] { return fftwf_plan_dft_r2c_1d(kSize, time.get(), freq.get(), FFTW_ESTIMATE); });
    }
};

TEST(FftwPlan, IsMadeUnderThePlannerLock) {
    Buffers b;
    bool heldWhilePlanning = false;
    const FftwPlan plan([&] {
        heldWhilePlanning = !plannerLockFree();
        return fftwf_plan_dft_r2c_1d(Buffers::kSize, b.time.get(), b.freq.get(), FFTW_ESTIMATE);
    });
    ASSERT_TRUE(plan);
    EXPECT_TRUE(heldWhilePlanning);
    EXPECT_TRUE(plannerLockFree());
}

// A plan goes away when its owner does and when another plan is moved over it: both wait for the lock.
TEST(FftwPlan, IsDestroyedUnderThePlannerLock) {
    enum class End { Owner, MovedOver };
    for (const End end : {End::Owner, End::MovedOver}) {
        SCOPED_TRACE(end == End::Owner ? "owner destroyed" : "plan moved over");
        Buffers b;
        auto plan = std::make_unique<FftwPlan>(b.forward());
        FftwPlan replacement = b.forward();
        std::atomic<bool> gone{false};
        std::unique_lock lock(sonavell::detail::fftwPlannerLock());
        std::thread destroyer([&] {
            if (end == End::Owner)
                plan.reset();
            else
                *plan = std::move(replacement);
            gone = true;
        });
        // Not finished while the lock is held: a destroyer that skipped the lock would be done by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(gone);
        lock.unlock();
        destroyer.join();
        EXPECT_TRUE(gone);
    }
}

// Plans made and destroyed on several threads at once transform exactly as one made alone.
TEST(FftwPlan, PlansOnSeveralThreadsAgree) {
    Buffers alone;
    const FftwPlan reference = alone.forward();
    for (int i = 0; i < Buffers::kSize; ++i) alone.time[i] = static_cast<float>((i * 37) % 101) - 50.0f;
    fftwf_execute(reference.get());

    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                Buffers b;
                const FftwPlan plan = b.forward();
                for (int i = 0; i < Buffers::kSize; ++i) b.time[i] = alone.time[i];
                fftwf_execute(plan.get());
                for (int k = 0; k <= Buffers::kSize / 2; ++k)
                    if (b.freq[k][0] != alone.freq[k][0] || b.freq[k][1] != alone.freq[k][1]) ++differing;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(differing, 0);
}

// A transform run on buffers of its caller's gives what it gives on its own, and back again n times the
// input: the band filter shares one transform among threads this way.
TEST(RealFft, RunsOnOtherBuffersAsOnItsOwn) {
    constexpr std::size_t n = 96;
    sonavell::RealFft fft(n);
    FftwFloatBuffer time{fftwf_alloc_real(n)};
    FftwComplexBuffer freq{fftwf_alloc_complex(n / 2 + 1)};
    for (std::size_t i = 0; i < n; ++i) fft.time()[i] = time[i] = static_cast<float>((i * 29) % 17) - 8.0f;
    fft.forward();
    fft.forward(time.get(), freq.get());
    for (std::size_t k = 0; k <= n / 2; ++k) {
        EXPECT_EQ(freq[k][0], fft.bins()[k][0]);
        EXPECT_EQ(freq[k][1], fft.bins()[k][1]);
    }
    const std::vector<float> input(time.get(), time.get() + n);
    fft.inverse(freq.get(), time.get());
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(time[i], static_cast<float>(n) * input[i], 1e-3);
}

// The correlation peaks at the lag where y sits in x, with n times the sum of y's squares.
TEST(FftwCrossPlans, CorrelationPeaksAtTheShift) {
    constexpr std::size_t n = 128, shift = 37;
    sonavell::FftwCrossPlans f;
    f.plan(n);
    std::vector<float> y(20);
    double energy = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = static_cast<float>((i * 7) % 5) - 2.0f + (i == 3 ? 4.0f : 0.0f);
        energy += static_cast<double>(y[i]) * y[i];
    }
    std::fill(f.x.time(), f.x.time() + n, 0.0f);
    std::fill(f.y.time(), f.y.time() + n, 0.0f);
    std::copy(y.begin(), y.end(), f.x.time() + shift);
    std::copy(y.begin(), y.end(), f.y.time());
    f.correlate();
    const float* r = f.x.time();
    EXPECT_EQ(std::max_element(r, r + n) - r, static_cast<long>(shift));
    EXPECT_NEAR(r[shift], static_cast<double>(n) * energy, 1e-2);
}

}  // namespace
