// Windows only: the error box of a process no one can see.
#ifdef _WIN32
#include "platform/error_box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/win32/windows_api.h"

namespace ulmor::platform {
namespace {

// In a window station of its own, which is never visible (like a
// service's), the box must not wait for a click that cannot come.
TEST(ErrorBox, IsSkippedInAnInvisibleWindowStation) {
    const HWINSTA original = ::GetProcessWindowStation();
    const HWINSTA hidden = ::CreateWindowStationW(nullptr, 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr) << ::GetLastError();
    USEROBJECTFLAGS flags{};
    ASSERT_TRUE(::GetUserObjectInformationW(hidden, UOI_FLAGS, &flags, sizeof flags, nullptr));
    ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);
    ASSERT_TRUE(::SetProcessWindowStation(hidden));

    auto shown = std::async(std::launch::async, [] { (void)showErrorBox("Ulmor Launcher", "invisible", true); });
    const bool returned = shown.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ASSERT_TRUE(::SetProcessWindowStation(original));
    ::CloseWindowStation(hidden);
    if (!returned) {
        ADD_FAILURE() << "the box waits on an invisible window station";
        ::ExitProcess(1);  // the thread never ends
    }
}

}  // namespace
}  // namespace ulmor::platform
#endif
