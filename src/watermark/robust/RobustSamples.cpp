/*
 * Holds a mono float signal that is appended in order and then read at arbitrary offsets, from
 * memory or from an unlinked temporary file. On disk, samples gather in pending_ and leave in
 * pieces of kWritePiece; sample i is in the file while i < written_ and in pending_ after that.
 * finish() pushes out the last short piece. A failed write or read sets failed_ instead of
 * returning an error on the spot, so a caller has to ask finish() or status() before using what it
 * read.
 */
#include "watermark/robust/RobustSamples.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace sonavell {

namespace {

// Pieces written at once: large enough that a system call costs nothing beside them.
constexpr std::size_t kWritePiece = std::size_t{1} << 16;

}  // namespace

void RobustSpanSamples::read(std::size_t from, std::span<float> out) const {
    // Testing `from` first keeps the unsigned subtraction from wrapping. With 10 samples, reading
    // 4 from 8 copies 2 and zeroes 2.
    const std::size_t have = from < x_.size() ? std::min(out.size(), x_.size() - from) : 0;
    if (have) std::copy_n(x_.begin() + static_cast<long>(from), have, out.begin());
    std::fill(out.begin() + static_cast<long>(have), out.end(), 0.0f);
}

// An atomic cannot be moved, hence the hand-written load. The source keeps its counts but not its
// samples, so it must not be read afterwards.
RobustSampleStore::RobustSampleStore(RobustSampleStore&& other) noexcept
    : fd_(std::move(other.fd_)),
      onDisk_(other.onDisk_),
      memory_(std::move(other.memory_)),
      pending_(std::move(other.pending_)),
      size_(other.size_),
      written_(other.written_),
      failed_(other.failed_.load()) {}

RobustSampleStore& RobustSampleStore::operator=(RobustSampleStore&& other) noexcept {
    fd_ = std::move(other.fd_);
    onDisk_ = other.onDisk_;
    memory_ = std::move(other.memory_);
    pending_ = std::move(other.pending_);
    size_ = other.size_;
    written_ = other.written_;
    failed_ = other.failed_.load();
    return *this;
}

Result<RobustSampleStore> RobustSampleStore::make(bool onDisk) {
    RobustSampleStore s;
    s.onDisk_ = onDisk;
    if (!onDisk) return s;
    std::error_code ec;
    std::string name = (std::filesystem::temp_directory_path(ec) / "sonavell-robust-XXXXXX").string();
    if (ec) name = "/tmp/sonavell-robust-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return fail(ErrorKind::Output,
                    "cannot make a temporary file for the signal: " + std::string(std::strerror(errno)));
    s.fd_ = UniqueFd(fd);
    ::unlink(name.c_str());  // gone with the descriptor, whatever ends the program
    s.pending_.reserve(kWritePiece);
    return s;
}

void RobustSampleStore::append(std::span<const float> x) {
    size_ += x.size();
    if (!onDisk_) {
        memory_.insert(memory_.end(), x.begin(), x.end());
        return;
    }
    while (!x.empty()) {
        // At least 1, because a full pending_ is flushed before the loop comes round again.
        const std::size_t take = std::min(x.size(), kWritePiece - pending_.size());
        pending_.insert(pending_.end(), x.begin(), x.begin() + static_cast<long>(take));
        x = x.subspan(take);
        if (pending_.size() == kWritePiece) flush();
    }
}

void RobustSampleStore::appendZeros(std::size_t count) {
    static const std::vector<float> zeros(4096, 0.0f);
    while (count) {
        const std::size_t take = std::min(count, zeros.size());
        append(std::span<const float>(zeros.data(), take));
        count -= take;
    }
}

void RobustSampleStore::flush() {
    // After one failure nothing more is written, but the counts still advance, so size() and the
    // offsets stay consistent.
    if (!failed_ && !pwriteAll(fd_.get(), pending_.data(), pending_.size() * sizeof(float),
                               static_cast<off_t>(written_ * sizeof(float))))
        failed_ = true;
    written_ += pending_.size();
    pending_.clear();
}

Status RobustSampleStore::finish() {
    if (onDisk_ && !pending_.empty()) flush();
    return status();
}

Status RobustSampleStore::status() const {
    if (failed_)
        return fail(ErrorKind::Output, "the temporary file of the signal could not be written or read");
    return {};
}

void RobustSampleStore::read(std::size_t from, std::span<float> out) const {
    const std::size_t have = from < size_ ? std::min(out.size(), size_ - from) : 0;
    std::fill(out.begin() + static_cast<long>(have), out.end(), 0.0f);
    if (!have) return;
    if (!onDisk_) {
        std::copy_n(memory_.begin() + static_cast<long>(from), have, out.begin());
        return;
    }
    // What is still pending (a read before finish) is not in the file yet.
    const std::size_t fromFile = from < written_ ? std::min(have, written_ - from) : 0;
    // With written_ = 65536, reading 10 samples from 65530 takes 6 from the file and the last 4
    // from pending_[0] to pending_[3].
    for (std::size_t i = fromFile; i < have; ++i) out[i] = pending_[from + i - written_];
    const std::size_t bytes = fromFile * sizeof(float);
    if (bytes && !failed_ &&
        preadAll(fd_.get(), out.data(), bytes, static_cast<off_t>(from * sizeof(float))) != bytes) {
        // The samples already copied from pending_ are zeroed too, so a failed read gives no
        // mixture of real and missing signal.
        failed_ = true;
        std::fill(out.begin(), out.end(), 0.0f);
    }
}

}  // namespace sonavell
