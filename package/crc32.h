// The CRC-32 of the ZIP format, the cheap digest a release's file record
// keeps for each file: a package entry already carries it and unpacking
// already checks it, so recording it costs nothing.
#pragma once

#include <cstdint>

#include "base/stream.h"

namespace ulmor::package {

// Passes the bytes of `inner` on unchanged and sums them as they go.
class Crc32Reader final : public Reader {
public:
    explicit Crc32Reader(Reader& inner) : inner_(inner) {}
    [[nodiscard]] Result<std::size_t> read(char* data, std::size_t size) override;
    [[nodiscard]] std::uint32_t value() const noexcept { return crc_; }

private:
    Reader& inner_;
    std::uint32_t crc_ = 0;
};

}  // namespace ulmor::package
