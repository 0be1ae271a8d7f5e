#include "platform/terminal.h"

#include "platform/win32/windows_api.h"

namespace ulmor::platform {

// Only a console has a console mode; a redirected handle has none.
bool stderrIsTerminal() noexcept {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool stdoutIsTerminal() noexcept {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace ulmor::platform
