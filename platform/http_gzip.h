// The gzip content coding removed from a response body as it is read. Both
// transports ask for gzip alone and leave the inflating to this one decoder,
// so a body decodes, or fails, the same way on every target.
#pragma once

#include <array>
#include <memory>

#include "base/error.h"
#include "base/stream.h"

namespace ulmor::platform {

// Inflates a gzip stream of one or more members pulled from `source`.
// Failures of the source pass through unchanged; damaged, truncated or
// trailing data fails with "gzip: ...". No input at all is an empty body.
class GzipReader final : public Reader {
public:
    explicit GzipReader(Reader& source);
    ~GzipReader() override;
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    [[nodiscard]] Result<std::size_t> read(char* data, std::size_t size) override;

private:
    struct Stream;
    Reader& source_;
    std::unique_ptr<Stream> stream_;
};

}  // namespace ulmor::platform
