/*
 * Quotes one argument by counting the run of backslashes before each quote.
 */
#include "platform/win32/command_line.h"

namespace ulmor::platform::win32 {

std::wstring quoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else {
            // The run is already in out, so one backslash before a quote becomes 1 + 2 = 3.
            if (c == L'"') out.append(slashes + 1, L'\\');
            slashes = 0;
        }
        out += c;
    }
    out.append(slashes, L'\\');
    out += L'"';
    return out;
}

}  // namespace ulmor::platform::win32
