#include "package/version_number.h"

namespace ulmor::package {

namespace {

// Reads one number at `pos`: "0", or a digit 1-9 followed by at most 8
// digits. Leaves `pos` after it; false when no such number stands there.
bool readPart(std::string_view text, std::size_t& pos, std::uint64_t& value) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 10) ++pos;
    const std::size_t digits = pos - start;
    if (digits == 0 || digits > 9 || (digits > 1 && text[start] == '0')) return false;
    value = 0;
    for (std::size_t i = start; i < pos; ++i) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return true;
}

}  // namespace

Result<VersionNumber> versionNumber(std::string_view text) {
    VersionNumber number = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return fail("invalid stable version");
            ++pos;
        }
        std::uint64_t value = 0;
        if (!readPart(text, pos, value)) return fail("invalid stable version");
        number = number * 1000000000u + value;
    }
    if (pos != text.size()) return fail("invalid stable version");
    return number;
}

bool isNewerVersion(std::string_view version, std::string_view than) {
    const auto a = versionNumber(version);
    const auto b = versionNumber(than);
    return a && b && *a > *b;
}

}  // namespace ulmor::package
