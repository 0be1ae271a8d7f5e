/*
 * Opens WinHTTP sessions and keeps one for each proxy choice. session() asks for the choice that
 * fits the URL, makes a key of it and calls open() only when the key is new. The handles are
 * released into a static map that does not close them, so a caller borrows the handle and must not
 * close it. loadLibrary() must have succeeded before the first call.
 */
#include "platform/win32/winhttp_session.h"

#include <map>
#include <string>

#include "platform/http_proxy.h"
#include "platform/win32/winhttp_messages.h"

namespace ulmor::platform::winhttp {

namespace {

Internet openWithSystemProxy() {
    // Each open in this file passes this flag, because the transport waits for completions through
    // a callback.
    constexpr DWORD kAsync = WINHTTP_FLAG_ASYNC;
    // Fails where Windows does not know automatic proxy access; the user's own settings are then
    // read below.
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
        // WinHTTP leaves these strings to the caller to free. They are copied above first, and the
        // script URL is freed too although it is not used.
        for (wchar_t* text : {user.lpszProxy, user.lpszProxyBypass, user.lpszAutoConfigUrl}) {
            if (text != nullptr) ::GlobalFree(text);
        }
    }
    // Still empty when the query failed or the user has no fixed proxy; the machine's setting then
    // decides.
    if (!proxy.empty()) {
        return Internet(library().WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                              bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), kAsync));
    }
    return Internet(library().WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, kAsync));
}

Error lastError() {
    // Read before message(), whose own system calls can overwrite it.
    const DWORD code = ::GetLastError();
    return Error(message(code), ErrorKind::System, static_cast<long>(code));
}

// Each proxy choice gets its own session, opened on first use; a run asks
// one host only, so in practice there is one.
Result<HINTERNET> open(const http::ProxyChoice& choice) {
    constexpr DWORD kAsync = WINHTTP_FLAG_ASYNC;
    Internet opened;
    if (choice.kind == http::ProxyChoice::Kind::System) {
        opened = openWithSystemProxy();
    } else if (choice.kind == http::ProxyChoice::Kind::Direct) {
        opened = Internet(library().WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                                WINHTTP_NO_PROXY_BYPASS, kAsync));
    } else {
        auto address = http::httpProxyAddress(choice.proxy);
        if (!address) return fail(std::move(address.error()));
        const std::wstring proxy = win32::wide(*address);
        opened = Internet(library().WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                                WINHTTP_NO_PROXY_BYPASS, kAsync));
    }
    if (!opened) return fail(lastError());
    return opened.release();
}

}  // namespace

Result<HINTERNET> session(std::string_view url) {
    static std::map<std::string, Result<HINTERNET>> sessions;
    const http::ProxyChoice choice = http::environmentProxy(url);
    // The kind goes in front so that two kinds with the same proxy text stay apart: kind 1 with
    // "p:80" gives "1p:80".
    const std::string key = std::to_string(static_cast<int>(choice.kind)) + choice.proxy;
    auto found = sessions.find(key);
    // Looked up first because emplace would evaluate open() even for a key already present, and
    // that extra handle would never be closed.
    if (found == sessions.end()) found = sessions.emplace(key, open(choice)).first;
    return found->second;
}

}  // namespace ulmor::platform::winhttp
