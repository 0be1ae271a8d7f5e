// A download's progress on standard error, for a person at a terminal: one
// line, rewritten in place as the bytes arrive, and cleared at the end.
#pragma once

#include <cstdint>
#include <string>

#include "base/stream.h"

namespace ulmor::publish {

class ProgressReader final : public Reader {
public:
    // Shows nothing unless standard error is a terminal and `total` is large
    // enough for the wait to be noticed.
    ProgressReader(Reader& source, std::string label, std::int64_t total);
    ~ProgressReader() override;
    ProgressReader(const ProgressReader&) = delete;
    ProgressReader& operator=(const ProgressReader&) = delete;

    Result<std::size_t> read(char* data, std::size_t size) override;

private:
    void show();

    Reader& source_;
    std::string label_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::int64_t shown_ = 0;
    bool visible_;
};

}  // namespace ulmor::publish
