/*
 * Decides whether a download can be continued and where the bytes of a response belong in the
 * file. resumeValidator picks the value to keep from one response for a later request's If-Range;
 * bodyOffset then holds the answer to that request against the range, the size and the validator.
 * Both are needed before bytes are appended, since a wrong offset or a changed file would mix two
 * contents.
 */
#include "platform/http_range.h"

#include <algorithm>
#include <charconv>

#include "base/case_fold.h"
#include "base/quote.h"

namespace ulmor::platform::http {
namespace {

// A run of decimal digits, the whole text; nothing for anything else.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits is refused here as well, not cut down.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

Error refusedPartial(const HttpResponse& response, std::string_view why) {
    return Error("CDN HTTP 206 with Content-Range " + quote(response.contentRange) + ": " + std::string(why),
                 ErrorKind::Status);
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = trimmed(value);
    // Five bytes long, the folded unit can only be ASCII.
    constexpr std::string_view kUnit = "bytes";
    if (value.size() <= kUnit.size() || value[kUnit.size()] != ' ') return std::nullopt;
    if (!equalFold(value.substr(0, kUnit.size()), kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size() + 1);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    // With the slash after the dash, the length computed for the last position cannot wrap below
    // zero.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = decimal(value.substr(0, dash));
    const auto last = decimal(value.substr(dash + 1, slash - dash - 1));
    const auto complete = decimal(value.substr(slash + 1));
    // "bytes 100-199/200" passes, as the last position is inclusive; "bytes 100-200/200" does not.
    if (!first || !last || !complete || *last < *first || *last >= *complete) return std::nullopt;
    return ContentRange{*first, *last, *complete};
}

bool isResumeValidator(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string resumeValidator(const HttpResponse& response) {
    if (response.decoded) return {};
    const std::string_view etag = trimmed(response.etag);
    // A weak ETag begins with W/ and not with a quote, so it falls through to Last-Modified. The
    // size test keeps a lone quote from serving as both ends.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' && isResumeValidator(etag)) {
        return std::string(etag);
    }
    const std::string_view lastModified = trimmed(response.lastModified);
    return isResumeValidator(lastModified) ? std::string(lastModified) : std::string();
}

Error statusError(int status) { return Error("CDN HTTP " + std::to_string(status), ErrorKind::Status); }

Result<std::uint64_t> bodyOffset(const HttpResponse& response, const HttpRequest& request, std::uint64_t size) {
    // A 200 carries the whole file even when a range was asked for, so the body starts over at 0.
    if (response.status == 200) return 0;
    if (response.status != 206 || !request.rangeFrom) return fail(statusError(response.status));
    const auto range = parseContentRange(response.contentRange);
    if (!range) return fail(refusedPartial(response, "not a byte range"));
    // The sum cannot overflow, because parseContentRange keeps last below complete. For a request
    // from 100 and a size of 200, only 100-199/200 passes.
    if (range->first != *request.rangeFrom || range->last + 1 != size || range->complete != size) {
        return fail(refusedPartial(response, "bytes " + std::to_string(*request.rangeFrom) + "- of " +
                                                 std::to_string(size) + " were asked for"));
    }
    // The range must be of the stored bytes of the file we hold the start of.
    if (response.decoded) return fail(refusedPartial(response, "the range came gzip-coded"));
    const std::string validator = resumeValidator(response);
    // A 206 that gives no usable validator is accepted on its range alone.
    if (!validator.empty() && validator != request.ifRange) {
        return fail(refusedPartial(response, "the file changed since the download began"));
    }
    return *request.rangeFrom;
}

}  // namespace ulmor::platform::http
