/*
 * Reads the flags of this process's window station and tests the visible bit, reaching both user32
 * functions through the module handle passed in.
 */
#include "platform/win32/window_station.h"

namespace ulmor::platform::win32 {

bool windowStationVisible(HMODULE user32) {
    using GetStationFn = HWINSTA(WINAPI*)();
    using GetInformationFn = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
    const auto getStation = moduleFunction<GetStationFn>(user32, "GetProcessWindowStation");
    const auto getInformation = moduleFunction<GetInformationFn>(user32, "GetUserObjectInformationW");
    if (getStation == nullptr || getInformation == nullptr) return false;
    const HWINSTA station = getStation();
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    // A missing function, a null station and a failed query all count as not visible.
    if (station == nullptr || !getInformation(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace ulmor::platform::win32
