#include "platform/junction.h"

#include <string>

#include "platform/fs.h"
#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

// FSCTL_SET_REPARSE_POINT; the lean <windows.h> leaves the I/O control codes out.
#include <winioctl.h>

namespace ulmor::platform {

Status createJunction(std::string_view link, std::string_view target) {
    if (auto local = checkJunctionTarget(target, PathStyle::Windows); !local) return local;
    // The target is stored as given, without the extended-length prefix, and
    // programs that follow the junction could not reach a longer one.
    if (!win32::fitsClassicForm(win32::wide(target))) {
        return fail(fileError("junction", target, ERROR_FILENAME_EXCED_RANGE));
    }
    // A mount point must be an empty folder of its own.
    if (auto made = createDirectory(link, 0700); !made) return made;
    if (link.find('\0') != std::string_view::npos) return fail(systemError(ERROR_INVALID_PARAMETER));
    const std::wstring path = win32::wide(link);
    // Share mode 0 keeps every other opener away while the reparse data is set.
    const win32::KernelHandle folder(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return fail(systemError(lastSystemError()));
    auto data = mountPointReparseData(target);
    if (!data) return fail(data.error());
    DWORD returned = 0;
    if (!::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data->data(), static_cast<DWORD>(data->size()),
                           nullptr, 0, &returned, nullptr)) {
        return fail(systemError(lastSystemError()));
    }
    return {};
}

}  // namespace ulmor::platform
