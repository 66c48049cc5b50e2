#pragma once
// A long mono signal read piece by piece, so that robust detection never needs a whole file in memory: an
// hour's signal is 635 MB of floats, kept in a temporary file that the system caches, not in the process.
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

#include "base/BigBuffer.h"
#include "base/FileHandle.h"
#include "base/Result.h"

namespace sonavell {

class RobustSamples {
public:
    virtual ~RobustSamples() = default;
    virtual std::size_t size() const = 0;
    // Copies samples [from, from + out.size()) into out; what lies past the end reads as 0.
    virtual void read(std::size_t from, std::span<float> out) const = 0;
};

// Samples held by the caller.
class RobustSpanSamples final : public RobustSamples {
public:
    explicit RobustSpanSamples(std::span<const float> x) : x_(x) {}
    std::size_t size() const override { return x_.size(); }
    void read(std::size_t from, std::span<float> out) const override;

private:
    std::span<const float> x_;
};

// Samples written once in order, then read anywhere: in memory, or in an unlinked temporary file (gone
// when the store is) read with pread, so none of it counts against the process.
class RobustSampleStore final : public RobustSamples {
public:
    // onDisk: a temporary file; otherwise memory. The error's kind: Output (no temporary file).
    static Result<RobustSampleStore> make(bool onDisk);
    RobustSampleStore(RobustSampleStore&& other) noexcept;
    RobustSampleStore& operator=(RobustSampleStore&& other) noexcept;

    void append(std::span<const float> x);
    void appendZeros(std::size_t count);
    // Writes what append still holds; afterwards only reads.
    Status finish();
    std::size_t size() const override { return size_; }
    void read(std::size_t from, std::span<float> out) const override;
    // A write or read of the file that failed (reads then give zeros): the whole result is void.
    Status status() const;

private:
    RobustSampleStore() = default;
    void flush();

    UniqueFd fd_;  // -1: in memory
    bool onDisk_ = false;
    BigVector<float> memory_;
    std::vector<float> pending_;  // appended, not yet written
    std::size_t size_ = 0, written_ = 0;
    // Set by a failed read, which several threads may make at once.
    mutable std::atomic<bool> failed_{false};
};

}  // namespace sonavell
