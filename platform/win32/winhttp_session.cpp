#include "platform/win32/winhttp_session.h"

#include <string>

namespace ulmor::platform::winhttp {

Internet openSession() {
    constexpr DWORD kAsync = WINHTTP_FLAG_ASYNC;
    if (HINTERNET session = library().WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                                  WINHTTP_NO_PROXY_BYPASS, kAsync)) {
        return Internet(session);
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    std::wstring proxy;
    std::wstring bypass;
    if (library().WinHttpGetIEProxyConfigForCurrentUser(&user)) {
        if (user.lpszProxy != nullptr) proxy = user.lpszProxy;
        if (user.lpszProxyBypass != nullptr) bypass = user.lpszProxyBypass;
        for (wchar_t* text : {user.lpszProxy, user.lpszProxyBypass, user.lpszAutoConfigUrl}) {
            if (text != nullptr) ::GlobalFree(text);
        }
    }
    if (!proxy.empty()) {
        return Internet(library().WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                              bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), kAsync));
    }
    return Internet(library().WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, kAsync));
}

}  // namespace ulmor::platform::winhttp
