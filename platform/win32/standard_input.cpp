#include "platform/standard_input.h"

#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

Result<std::size_t> StandardInput::read(char* data, std::size_t size) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::size_t{0};
    DWORD n = 0;
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!::ReadFile(input, data, want, &n, nullptr)) {
        const long code = lastSystemError();
        // A pipe whose writer has closed is the end of the data, not a failure.
        if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
        return fail(fileError("read", "standard input", code));
    }
    return static_cast<std::size_t>(n);
}

}  // namespace ulmor::platform
