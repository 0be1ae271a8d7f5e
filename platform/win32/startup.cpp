#include "platform/startup.h"

#include "platform/win32/windows_api.h"

namespace ulmor::platform {

void hardenProcess() noexcept {
    // Before anything else loads: DLLs come from system32 only, never from
    // the launcher's folder or the working directory.
    (void)::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::vector<std::string> argumentsFromWide(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(win32::narrow(argv[i]));
    return args;
}

}  // namespace ulmor::platform
