// The modal error box a player sees when a run fails.
#pragma once

#include <string_view>

namespace ulmor::platform {

enum class BoxAnswer { Close, Retry };

// Shows the text in a message box with the stop icon and one OK button (or,
// with `offerRetry`, Retry and Cancel), in the foreground, and returns the
// player's answer when it is closed. On Windows user32.dll is loaded from
// system32 only when a box is needed. Where no one can see a box (a window
// station that is not visible: a service, a scheduled task, SYSTEM) none is
// shown. POSIX has no box. Either way standard error carries the text, and
// the answer is Close.
BoxAnswer showErrorBox(std::string_view caption, std::string_view text, bool offerRetry = false) noexcept;

// The same box with the buttons Repair and Close instead of OK, for a
// failure that a repair of the installed release may mend; true when the
// player chose Repair. False wherever no box can be shown (and on POSIX).
[[nodiscard]] bool showRepairBox(std::string_view caption, std::string_view text) noexcept;

}  // namespace ulmor::platform
