// A file read front to back as a byte stream.
#pragma once

#include <cstdint>

#include "base/stream.h"
#include "platform/fs.h"

namespace ulmor::platform {

class FileReader final : public Reader {
public:
    explicit FileReader(File& file) : file_(file) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        auto n = file_.readAt(offset_, data, size);
        if (n) offset_ += *n;
        return n;
    }

private:
    File& file_;
    std::uint64_t offset_ = 0;
};

}  // namespace ulmor::platform
