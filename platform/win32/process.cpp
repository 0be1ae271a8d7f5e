#include "platform/process.h"

#include <memory>

#include "platform/fs.h"
#include "platform/system_error.h"
#include "platform/win32/command_line.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

Status startDetached(std::string_view executable, std::string_view directory) {
    if (auto found = lookup(directory); !found) {
        return fail(fileError("chdir", directory, found.error().systemCode()));
    }
    const std::string exe(executable);

    // Standard streams on the null device; that handle is the only one the
    // child inherits, named in an explicit handle list.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win32::KernelHandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null) return fail(fileError("fork/exec", exe, lastSystemError()));

    SIZE_T size = 0;
    (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<unsigned char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return fail(fileError("fork/exec", exe, lastSystemError()));
    }
    HANDLE inherited[] = {null.get()};
    const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                    static_cast<void*>(inherited), sizeof inherited, nullptr, nullptr);
    if (!listed) {
        const long code = lastSystemError();
        ::DeleteProcThreadAttributeList(attributes);
        return fail(fileError("fork/exec", exe, code));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null.get();
    startup.StartupInfo.hStdOutput = null.get();
    startup.StartupInfo.hStdError = null.get();
    startup.lpAttributeList = attributes;

    // The plain form, never the extended-length one, which CreateProcessW
    // does not take. Beyond MAX_PATH (the working folder with the trailing
    // backslash the system adds) it cannot start the program where long
    // paths are off, and some systems crash or hang trying: refused here.
    const std::wstring application = win32::wide(exe);
    const std::wstring workingDirectory = win32::wide(directory);
    if (!win32::fitsClassicForm(application) || !win32::fitsClassicForm(workingDirectory + L"\\")) {
        return fail(fileError("fork/exec", exe, ERROR_FILENAME_EXCED_RANGE));
    }
    // A program started without arguments: its path alone.
    std::wstring commandLine = win32::quoteArgument(application);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                          workingDirectory.c_str(), &startup.StartupInfo, &process);
    const long code = lastSystemError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started) return fail(fileError("fork/exec", exe, code));
    // Not waited for: the client outlives the launcher.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

}  // namespace ulmor::platform
