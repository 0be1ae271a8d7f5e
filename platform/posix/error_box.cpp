#include "platform/error_box.h"

namespace ulmor::platform {

// POSIX desktops get no box: the text is already on standard error.
BoxAnswer showErrorBox(std::string_view, std::string_view, bool) noexcept { return BoxAnswer::Close; }

bool showRepairBox(std::string_view, std::string_view) noexcept { return false; }

}  // namespace ulmor::platform
