#include "platform/error_box.h"

namespace ulmor::platform {

// POSIX desktops get no box: the text is already on standard error.
void showErrorBox(std::string_view, std::string_view) noexcept {}

bool showRepairBox(std::string_view, std::string_view) noexcept { return false; }

}  // namespace ulmor::platform
