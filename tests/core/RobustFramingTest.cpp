// The robust mode's frame: what comes back exactly, and what must not come back at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "watermark/robust/RobustFraming.h"

namespace sonavell {
namespace {

// Payloads are built into frames of bits, turned into signed soft values, then damaged by noise,
// flips, erasures or repetition and decoded again. decodeRobustFrame is told the payload length,
// while decodeRobustSlots has to find it and fold the repeated copies itself. Either way the
// result must be the exact payload or nothing. The random generators have fixed seeds, so a
// failure can be repeated.
std::vector<float> softOf(const std::vector<uint8_t>& bits, float amplitude = 1.0f) {
    std::vector<float> soft(bits.size());
    // The sign carries the bit and the size its confidence: by default 1 becomes 1.0 and 0 becomes
    // -1.0, which leaves 0.0 free for an erased slot.
    for (std::size_t i = 0; i < bits.size(); ++i) soft[i] = bits[i] ? amplitude : -amplitude;
    return soft;
}

// The bytes are random whatever the type, so a Gif payload here has no GIF header and framing must
// not depend on one.
TypedPayload payloadOf(std::size_t n, PayloadType type, uint32_t seed) {
    std::mt19937 gen(seed);
    TypedPayload p{type, std::vector<uint8_t>(n)};
    for (auto& b : p.bytes) b = static_cast<uint8_t>(gen() & 0xff);
    return p;
}

TEST(RobustFraming, NoisyFramesComeBackExactlyForEveryTypeAndLength) {
    std::mt19937 gen(5);
    // A sign turns when noise against it exceeds 1.0, which is 1.0 / 0.8 = 1.25 standard
    // deviations, with a probability of about 0.106.
    std::normal_distribution<float> noise(0.0f, 0.8f);  // about 11 % of the signs wrong
    for (const std::size_t n : {1u, 2u, 17u, 300u, 4095u}) {
        for (const auto type : {PayloadType::Text, PayloadType::Gif}) {
            const TypedPayload p = payloadOf(n, type, static_cast<uint32_t>(n));
            auto frame = buildRobustFrame(p);
            ASSERT_TRUE(frame) << frame.error();
            // Ties the builder to robustFrameSlots, which other tests here use to size their
            // input.
            ASSERT_EQ(frame->size(), robustFrameSlots(n));
            auto soft = softOf(*frame);
            for (auto& s : soft) s += noise(gen);
            const auto back = decodeRobustFrame(soft, n);
            ASSERT_TRUE(back) << n;
            EXPECT_EQ(*back, p) << n;
        }
    }
}

TEST(RobustFraming, FlippedBitsAreCorrectedAndAWrongLengthIsRefused) {
    const TypedPayload p{PayloadType::Text, {'S', 'o', 'n', 'a'}};
    auto frame = buildRobustFrame(p);
    ASSERT_TRUE(frame);
    // Covers both ends of the frame and places between; soft is rebuilt for each position, so just
    // one bit is wrong at a time.
    for (const std::size_t flip : {std::size_t{0}, std::size_t{1}, std::size_t{50}, frame->size() - 1}) {
        auto soft = softOf(*frame);
        soft[flip] = -soft[flip];
        const auto back = decodeRobustFrame(soft, 4);
        ASSERT_TRUE(back) << flip;
        EXPECT_EQ(*back, p);
    }
    // The same soft values read as a 3- or 5-byte frame (cyclically repeated) are refused.
    for (const std::size_t n : {3u, 5u}) {
        std::vector<float> soft(robustFrameSlots(n));
        const auto one = softOf(*frame);
        // The modulo wraps to the frame's start when the assumed length needs more slots than the
        // real frame has.
        for (std::size_t i = 0; i < soft.size(); ++i) soft[i] = one[i % one.size()];
        EXPECT_FALSE(decodeRobustFrame(soft, n)) << n;
    }
}

TEST(RobustFraming, SlotsFoldRepetitionsAndATruncatedFrameGivesNothing) {
    const TypedPayload p{PayloadType::Gif, {'G', 'I', 'F', '8', '9', 'a', 0, 1, 2}};
    auto frame = buildRobustFrame(p);
    ASSERT_TRUE(frame);
    std::mt19937 gen(11);
    // One copy has its signs wrong about 31 % of the time (1.0 / 2.0 = 0.5 deviations). Adding
    // five gives signal 5 against noise 2 * sqrt(5) = 4.47, or 1.12 deviations, about 13 % wrong.
    std::normal_distribution<float> noise(0.0f, 2.0f);  // too noisy for one copy, fine for five folded
    // The extra 100 slots keep the total from being an exact five copies, as in audio that ends
    // inside a frame.
    std::vector<float> slots(5 * frame->size() + 100);
    for (std::size_t i = 0; i < slots.size(); ++i)
        slots[i] = ((*frame)[i % frame->size()] ? 1.0f : -1.0f) + noise(gen);
    // The first copy alone fails even with the right length given, which shows that the success
    // below comes from folding.
    EXPECT_FALSE(decodeRobustFrame(
        std::vector<float>(slots.begin(), slots.begin() + static_cast<long>(frame->size())), p.bytes.size()));
    const auto back = decodeRobustSlots(slots);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);

    // Fewer slots than one frame: no length fits, nothing is decoded.
    const auto clean = softOf(*frame);
    EXPECT_FALSE(decodeRobustSlots(std::span<const float>(clean).first(clean.size() - 1)));
    // A frame whose last third is missing (erased) comes back exactly or not at all.
    auto cut = clean;
    // Zero favours neither bit value, so the decoder gets no false evidence from the missing part.
    std::fill(cut.begin() + static_cast<long>(2 * cut.size() / 3), cut.end(), 0.0f);
    if (const auto r = decodeRobustSlots(cut)) {
        EXPECT_EQ(*r, p);
    }
}

// The raw error rate the benchmark prints: signs against the repeated frame, erasures not counted.
TEST(RobustFraming, RawErrorsCountWrongSignsOfTheRepeatedFrame) {
    const TypedPayload p = payloadOf(3, PayloadType::Text, 5);
    auto frame = buildRobustFrame(p);
    ASSERT_TRUE(frame);
    std::vector<float> slots(2 * frame->size() + 7);
    // The two sizes differ on purpose: only signs may count, not how strong a slot is.
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = (*frame)[i % frame->size()] ? 0.5f : -2.0f;
    slots[1] = -slots[1];                     // first copy
    // A negative factor turns the sign and the 3 enlarges the value, yet this is still one error.
    slots[frame->size() + 2] *= -3.0f;        // second copy
    slots[slots.size() - 1] = -slots.back();  // the partial third
    // These two erasures miss the three turned slots, so counted drops by 2 while errors stays at
    // 3.
    slots[4] = slots[frame->size() + 5] = 0.0f;
    auto raw = robustRawErrors(slots, p);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(raw->counted, slots.size() - 2);
    EXPECT_EQ(raw->errors, 3u);
    EXPECT_FALSE(robustRawErrors(slots, TypedPayload{PayloadType::Text, {}}));
}

TEST(RobustFraming, NoiseNeverDecodes) {
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<float> slots(2000);
        // The values centre on zero and carry no frame, so any payload returned would be a false
        // find.
        for (auto& s : slots) s = noise(gen);
        EXPECT_FALSE(decodeRobustSlots(slots)) << trial;
    }
}

TEST(RobustFraming, CapacityAndRefusals) {
    EXPECT_EQ(robustCapacityForSlots(robustFrameSlots(1) - 1), 0u);
    EXPECT_EQ(robustCapacityForSlots(robustFrameSlots(1)), 1u);
    // The 23 spare slots are too few for a 38th byte, so the capacity rounds down to 37.
    EXPECT_EQ(robustCapacityForSlots(robustFrameSlots(37) + 23), 37u);
    EXPECT_EQ(robustCapacityForSlots(100000000), kRobustMaxBytes);
    // Zero bytes and one above kRobustMaxBytes are the nearest lengths outside the accepted range.
    EXPECT_FALSE(buildRobustFrame(TypedPayload{PayloadType::Text, {}}));
    EXPECT_FALSE(
        buildRobustFrame(TypedPayload{PayloadType::Text, std::vector<uint8_t>(kRobustMaxBytes + 1)}));
}

}  // namespace
}  // namespace sonavell
