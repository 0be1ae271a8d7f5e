// The rules of a resumed download that both transports' answers are judged
// by: which validator a response offers for resuming it, and when a 206
// continues what we already hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http.h"

namespace ulmor::platform::http {

// "bytes FIRST-LAST/COMPLETE" with all three numbers known.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t complete = 0;
};

// The unit in any case ("Bytes" too). Nothing for a value of another form:
// another unit, "*" for a number, a last byte before the first or at or past
// the complete length.
[[nodiscard]] std::optional<ContentRange> parseContentRange(std::string_view value);

// Whether `text` can be sent back as an If-Range value as it is, and kept
// in a record that reads back the same: visible ASCII and spaces only.
[[nodiscard]] bool isResumeValidator(std::string_view text);

// What a later request sends as If-Range to continue this response's body:
// its ETag when strong, else its Last-Modified, else "" (never resumed);
// a value that is no resume validator is not used. A body the transport
// decoded from gzip offers none: its offsets are not the stored bytes'.
[[nodiscard]] std::string resumeValidator(const HttpResponse& response);

// "CDN HTTP %d", of kind Status.
[[nodiscard]] Error statusError(int status);

// Where the body of a response to `request` starts within an artifact of
// `size` bytes: 0 for a 200; for a 206, the offset asked for, accepted only
// as the answer to our own range request whose Content-Range runs from
// there to the last byte, names `size` as the complete length and whose
// validator, if it gives one, is the one we sent. Everything else is a
// status error.
[[nodiscard]] Result<std::uint64_t> bodyOffset(const HttpResponse& response, const HttpRequest& request,
                                               std::uint64_t size);

}  // namespace ulmor::platform::http
