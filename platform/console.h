// Standard output and standard error. A GUI program's streams reach
// somebody only when the caller redirected them; failed writes are ignored.
#pragma once

#include <string_view>

namespace ulmor::platform {

void writeStdout(std::string_view text) noexcept;
void writeStderr(std::string_view text) noexcept;

}  // namespace ulmor::platform
