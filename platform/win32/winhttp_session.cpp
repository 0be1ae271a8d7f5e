#include "platform/win32/winhttp_session.h"

#include <string>

#include "platform/http_proxy.h"
#include "platform/win32/winhttp_messages.h"

namespace ulmor::platform::winhttp {

namespace {

Internet open() {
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

Error lastError() {
    const DWORD code = ::GetLastError();
    return Error(message(code), ErrorKind::System, static_cast<long>(code));
}

Result<HINTERNET> openOnce() {
    Internet opened = open();
    if (!opened) return fail(lastError());
    return opened.release();
}

}  // namespace

Result<HINTERNET> session() {
    static const Result<HINTERNET> once = openOnce();
    return once;
}

Status applyEnvironmentProxy(HINTERNET request, std::string_view url) {
    const http::ProxyChoice choice = http::environmentProxy(url);
    if (choice.kind == http::ProxyChoice::Kind::System) return {};
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring address;
    if (choice.kind == http::ProxyChoice::Kind::Proxy) {
        auto named = http::httpProxyAddress(choice.proxy);
        if (!named) return fail(std::move(named.error()));
        address = win32::wide(*named);
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        info.lpszProxy = address.data();
    }
    if (!library().WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) return fail(lastError());
    return {};
}

}  // namespace ulmor::platform::winhttp
