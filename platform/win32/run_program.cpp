#include "platform/run_program.h"

#include "platform/system_error.h"
#include "platform/win32/command_line.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

Result<int> runProgram(std::string_view program, std::span<const std::string> args) {
    const std::string name(program);
    std::wstring commandLine = win32::quoteArgument(win32::wide(name));
    for (const std::string& arg : args) commandLine += L' ' + win32::quoteArgument(win32::wide(arg));

    // The standard handles are inherited as they are, so the helper's output
    // reaches the same console or files as ours.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                          nullptr, &startup, &process)) {
        return fail(fileError("fork/exec", name, lastSystemError()));
    }
    const win32::KernelHandle thread(process.hThread);
    const win32::KernelHandle child(process.hProcess);
    DWORD code = 0;
    if (::WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(child.get(), &code)) {
        return fail(fileError("wait", name, lastSystemError()));
    }
    return static_cast<int>(code);
}

}  // namespace ulmor::platform
