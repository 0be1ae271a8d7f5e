// The rules both HTTPS transports judge response header values by, on
// arbitrary values: Content-Range and the offset a 206 resumes at, the
// validator a response offers, Content-Length, Content-Encoding and the
// Location of a refused redirect. Input: a flags byte, a status byte, then
// the values one a line (Content-Range, ETag, Last-Modified, the If-Range
// sent, Content-Encoding, Location, then every Content-Length field).
// Checks, besides "no crash, no sanitizer report":
// - a parsed Content-Range is a range within its complete length and reads
//   back from its own written form;
// - a body is placed in the artifact only for a 200 (at 0) or for a 206
//   that answers our range request, is not gzip-coded, starts where we
//   asked, inside an artifact of the size its Content-Range names, and
//   carries no other validator than the one we sent;
// - the validator of a decoded body is empty; a weak ETag is never one;
// - the announced length does not depend on the order of the fields, on
//   a field repeated or on the values listed in one field;
// - gzip is recognised without regard to letter case, and never in a list;
// - a redirect with a Location is refused with a transport error, and
//   nothing else is; the URL it names reads back to itself.
// Seeds (corpus/http_headers/): answers from the transports' tests: a
// resumed 206, a 206 from the start or of another size, a gzip-coded 206,
// a 200 with two agreeing and two conflicting lengths, redirects with
// relative, absolute and dot-segment Locations.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/http_policy.h"
#include "platform/http_range.h"

namespace {

using namespace ulmor::platform;

constexpr std::string_view kBase = "https://127.0.0.1:8443/ulmor/releases/client.zip?t=1";
constexpr int kStatuses[] = {200, 206, 416, 301, 302, 303, 307, 308};

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void checkContentRange(std::string_view value) {
    const auto range = http::parseContentRange(value);
    if (!range) return;
    check(range->first <= range->last && range->last < range->complete);
    const auto again = http::parseContentRange("bytes " + std::to_string(range->first) + "-" +
                                               std::to_string(range->last) + "/" + std::to_string(range->complete));
    check(again && again->first == range->first && again->last == range->last && again->complete == range->complete);
}

void checkBodyOffset(const HttpResponse& response, const HttpRequest& request, std::uint64_t size) {
    const auto offset = http::bodyOffset(response, request, size);
    if (!offset) return;
    if (response.status == 200) {
        check(*offset == 0);
        return;
    }
    check(response.status == 206 && request.rangeFrom && *offset == *request.rangeFrom && !response.decoded);
    const auto range = http::parseContentRange(response.contentRange);
    check(range && range->first == *offset && range->complete == size && *offset < size);
    const std::string validator = http::resumeValidator(response);
    check(validator.empty() || validator == request.ifRange);
}

void checkValidator(HttpResponse& response) {
    const std::string validator = http::resumeValidator(response);
    if (response.lastModified.empty()) check(!validator.starts_with("W/"));
    const bool decoded = response.decoded;
    response.decoded = true;
    check(http::resumeValidator(response).empty());
    response.decoded = decoded;
}

void checkLengths(std::vector<std::string> values) {
    const auto length = http::announcedLength(values);
    std::string joined;
    for (const std::string& value : values) joined += value + ",";
    const auto asOne = http::announcedLength({joined});
    check(asOne.has_value() == length.has_value() && (!length || *asOne == *length));
    std::vector<std::string> twice = values;
    twice.insert(twice.end(), values.begin(), values.end());
    const auto repeated = http::announcedLength(twice);
    check(repeated.has_value() == length.has_value() && (!length || *repeated == *length));
    std::reverse(values.begin(), values.end());
    const auto reversed = http::announcedLength(values);
    check(reversed.has_value() == length.has_value() && (!length || *reversed == *length));
}

void checkCoding(std::string_view value) {
    const bool gzip = http::isGzipCoding(value);
    check(http::isGzipCoding(upper(value)) == gzip);
    check(!gzip || value.find(',') == std::string_view::npos);
}

void checkRedirect(int status, std::string_view location) {
    const auto refused = http::refusedRedirect(kBase, status, location);
    const bool redirect = status != 200 && status != 206 && status != 416;
    const bool named = location.find_first_not_of(" \t\r\n") != std::string_view::npos;
    check(refused.has_value() == (redirect && named));
    if (refused) check(refused->kind() == ulmor::ErrorKind::Transport);
    const std::string target = http::resolveReference(kBase, location);
    check(http::resolveReference(kBase, target) == target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t flags = bytes[0];
    const int status = kStatuses[bytes[1] % std::size(kStatuses)];
    std::vector<std::string> values = lines(std::string_view(reinterpret_cast<const char*>(bytes) + 2, size - 2));
    values.resize(std::max<std::size_t>(values.size(), 6));

    HttpResponse response;
    response.status = status;
    response.contentRange = values[0];
    response.etag = values[1];
    response.lastModified = values[2];
    response.decoded = (flags & 2) != 0;
    const auto range = http::parseContentRange(response.contentRange);
    HttpRequest request;
    // Mostly the offset and size of the range itself, so that the checks
    // past the Content-Range's own are reached.
    if ((flags & 1) != 0) request.rangeFrom = range && (flags & 4) != 0 ? range->first : flags >> 5;
    request.ifRange = (flags & 16) != 0 ? http::resumeValidator(response) : values[3];
    const std::uint64_t artifactSize = range && (flags & 8) != 0 ? range->complete : 1000;

    checkContentRange(values[0]);
    checkBodyOffset(response, request, artifactSize);
    checkValidator(response);
    checkCoding(values[4]);
    checkRedirect(status, values[5]);
    checkLengths({values.begin() + 6, values.end()});
    return 0;
}
