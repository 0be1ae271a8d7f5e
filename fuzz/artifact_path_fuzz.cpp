// The artifact path rule over any text, checked against the properties a
// passing path must have: 1 to 240 bytes, segments of 1 to 120 portable
// characters that are not "." or "..", end in no dot and name no device.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/artifact_path.h"

namespace {

bool portable(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

bool plausibleSegment(std::string_view segment) {
    if (segment.empty() || segment.size() > 120 || segment == "." || segment == ".." || segment.back() == '.') {
        return false;
    }
    for (char c : segment) {
        if (!portable(c)) return false;
    }
    std::string stem(segment.substr(0, segment.find('.')));
    for (char& c : stem) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                          stem[3] >= '0' && stem[3] <= '9';
    return !numbered && stem != "CON" && stem != "PRN" && stem != "AUX" && stem != "NUL";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const bool passed = ulmor::updater::ValidatePath(path).has_value();
    bool expected = !path.empty() && path.size() <= 240;
    for (std::size_t start = 0; expected;) {
        const std::size_t slash = path.find('/', start);
        expected = plausibleSegment(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (passed != expected) __builtin_trap();
    return 0;
}
