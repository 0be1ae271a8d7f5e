// ValidatePath on arbitrary text. Checks, besides "no crash, no sanitizer
// report": an accepted path is a relative path of plain segments (no empty,
// "." or ".." segment, no backslash, nothing outside the portable set).
// Seeds (corpus/artifact_path/): a client package path, traversal, a device
// name, a trailing dot and a drive letter.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/artifact_path.h"

namespace {

bool portable(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(bytes), size);
    if (!ulmor::updater::ValidatePath(path)) return 0;
    if (path.empty()) std::abort();
    for (char c : path) {
        if (!portable(c)) std::abort();
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment.empty() || segment == "." || segment == "..") std::abort();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return 0;
}
