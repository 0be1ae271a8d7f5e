// A stream that hashes what passes through it: SHA-256 and byte count.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/stream.h"
#include "crypto/sha256.h"

namespace ulmor::crypto {

class HashingReader final : public Reader {
public:
    HashingReader(Reader& source, Sha256 hash) : source_(source), hash_(std::move(hash)) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        auto n = source_.read(data, size);
        if (n && *n > 0) {
            hash_.update(std::string_view(data, *n));
            count_ += *n;
        }
        return n;
    }
    [[nodiscard]] std::uint64_t count() const noexcept { return count_; }
    // 64 lower-case hexadecimal digits of everything read; call once, at the end.
    [[nodiscard]] std::string finishHex() { return hash_.finishHex(); }

private:
    Reader& source_;
    Sha256 hash_;
    std::uint64_t count_ = 0;
};

}  // namespace ulmor::crypto
