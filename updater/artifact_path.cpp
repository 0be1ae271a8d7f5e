/*
 * Decides whether a relative artifact path is acceptable. ValidatePath bounds the whole length,
 * then walks the segments between slashes; each must pass the character and dot rules before its
 * stem is compared with the Windows device names. The first broken rule ends the walk and picks
 * the message.
 */
#include "updater/artifact_path.h"

#include <array>
#include <cstddef>
#include <string>

#include "base/quote.h"

namespace ulmor::updater {

namespace {

constexpr std::size_t kMaxPathLength = 240;
constexpr std::size_t kMaxSegmentLength = 120;

bool isSafeChar(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// A final dot is refused because Windows drops it, which would make "a." and "a" one file.
// Backslash and colon fail the character test, so no drive letter or second kind of separator gets
// in.
bool isSafeSegment(std::string_view segment) noexcept {
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > kMaxSegmentLength ||
        segment.back() == '.') {
        return false;
    }
    for (char c : segment) {
        if (!isSafeChar(c)) return false;
    }
    return true;
}

char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Windows opens the device rather than a file for these stems, whatever
// extension follows and in whatever folder they stand.
bool isDeviceStem(std::string_view stem) {
    if (stem.size() > 7) return false;  // longer than any device name ("CONOUT$"): spare the copy
    std::string name;
    for (char c : stem) name += upper(c);
    static constexpr std::array<std::string_view, 6> kDevices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : kDevices) {
        if (name == device) return true;
    }
    // Exactly four characters: "com1" matches, "COM10" does not.
    return name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) && name[3] >= '0' && name[3] <= '9';
}

Status ValidatePath(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathLength) return fail("invalid path length");
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // A leading, doubled or trailing slash gives an empty segment, which is refused here: "a/"
        // passes "a" and fails on what follows the slash.
        if (!isSafeSegment(segment)) return fail("unsafe artifact path " + quote(path));
        // The stem ends at the first dot, so "nul.tar.gz" is tested as "nul".
        if (isDeviceStem(segment.substr(0, segment.find('.')))) return fail("reserved Windows path " + quote(path));
        if (slash == std::string_view::npos) return {};
        start = slash + 1;
    }
}

}  // namespace ulmor::updater
