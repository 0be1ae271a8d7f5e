// One RAII owner for every kind of OS handle. Traits supply the invalid
// value and the close call; the close result of a handle that was only read
// is ignored, so closing here is best effort.
#pragma once

#include <utility>

namespace ulmor::platform {

template <class Traits>
class UniqueHandle {
public:
    using Value = typename Traits::Value;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Value value) noexcept : value_(value) {}
    UniqueHandle(UniqueHandle&& other) noexcept : value_(std::exchange(other.value_, Traits::invalid())) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, Traits::invalid());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] Value get() const noexcept { return value_; }
    [[nodiscard]] bool valid() const noexcept { return value_ != Traits::invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing.
    [[nodiscard]] Value release() noexcept { return std::exchange(value_, Traits::invalid()); }

    void reset() noexcept {
        if (valid()) {
            (void)Traits::close(value_);
            value_ = Traits::invalid();
        }
    }

private:
    Value value_ = Traits::invalid();
};

}  // namespace ulmor::platform
