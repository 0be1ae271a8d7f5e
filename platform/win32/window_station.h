// Whether anyone can see a window this process shows.
#pragma once

#include "platform/win32/windows_api.h"

namespace ulmor::platform::win32 {

// A service, a scheduled task or a SYSTEM process runs in a window station
// no one sees; a window there would wait for ever for a click. `user32` is
// the loaded user32.dll.
[[nodiscard]] bool windowStationVisible(HMODULE user32);

}  // namespace ulmor::platform::win32
