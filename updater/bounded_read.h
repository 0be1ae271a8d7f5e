// Reading a whole stream into memory without taking more than a fixed
// number of bytes from it (Part 2.1).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/stream.h"

namespace ulmor::updater {

// The envelope byte limit (1500 x 1024), also the largest limit ReadBounded
// accepts.
inline constexpr std::int64_t kEnvelopeByteLimit = 1536000;

// All bytes of the stream, at most `limit` of them. Takes at most limit + 1
// bytes from the stream; neither closes nor drains it. Errors: "invalid read
// limit" (limit below 0 or above kEnvelopeByteLimit; nothing is read),
// "input exceeds byte limit", or the stream's own error unchanged.
[[nodiscard]] Result<std::string> ReadBounded(Reader& stream, std::int64_t limit);

}  // namespace ulmor::updater
