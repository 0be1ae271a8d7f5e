// A readable byte stream, the shape in which downloads and files reach the
// trust library and the installer.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace ulmor {

class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to `size` bytes into `data`. Returns the count read; 0 means
    // the end of the data and is returned only there (or when size is 0).
    [[nodiscard]] virtual Result<std::size_t> read(char* data, std::size_t size) = 0;
};

// A reader over bytes held in memory; handy for tests and small inputs.
class MemoryReader final : public Reader {
public:
    explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        std::size_t n = size < bytes_.size() - pos_ ? size : bytes_.size() - pos_;
        for (std::size_t i = 0; i < n; ++i) data[i] = bytes_[pos_ + i];
        pos_ += n;
        return n;
    }
    [[nodiscard]] std::size_t consumed() const noexcept { return pos_; }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace ulmor
