// Streams for the tests: one that counts what is taken from it, one that
// fails after a number of bytes, one that never ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"

namespace ulmor::testing {

// Yields the bytes in reads of at most `chunk`, then fails with `failure`
// (if given) instead of reporting the end; counts the bytes taken.
class ScriptedReader final : public Reader {
public:
    explicit ScriptedReader(std::string bytes, std::size_t chunk = SIZE_MAX)
        : bytes_(std::move(bytes)), chunk_(chunk) {}
    ScriptedReader& failWith(std::string text) {
        failure_ = std::move(text);
        return *this;
    }
    Result<std::size_t> read(char* data, std::size_t size) override {
        ++calls_;
        if (pos_ == bytes_.size()) {
            if (!failure_.empty()) return std::unexpected(Error(failure_, ErrorKind::Transport));
            return std::size_t{0};
        }
        const std::size_t n = std::min({size, chunk_, bytes_.size() - pos_});
        std::copy_n(bytes_.data() + pos_, n, data);
        pos_ += n;
        return n;
    }
    [[nodiscard]] std::size_t taken() const noexcept { return pos_; }
    [[nodiscard]] std::size_t calls() const noexcept { return calls_; }

private:
    std::string bytes_;
    std::size_t chunk_;
    std::string failure_;
    std::size_t pos_ = 0;
    std::size_t calls_ = 0;
};

// An endless stream of one byte value; counts the bytes taken.
class EndlessReader final : public Reader {
public:
    explicit EndlessReader(char byte = 'x') : byte_(byte) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        std::fill_n(data, size, byte_);
        taken_ += size;
        return size;
    }
    [[nodiscard]] std::uint64_t taken() const noexcept { return taken_; }

private:
    char byte_;
    std::uint64_t taken_ = 0;
};

}  // namespace ulmor::testing
