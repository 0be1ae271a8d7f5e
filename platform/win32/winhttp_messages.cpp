/*
 * Turns a WinHTTP error code, or a set of certificate failure flags, into words. A code outside
 * WinHTTP's own range goes to the system's messages. One inside it is looked up in winhttp.dll's
 * table, then among the fixed English texts here, and is at last given as a bare number. The
 * certificate flags skip the table and go straight to the fixed texts. Nothing is kept between
 * calls.
 */
#include "platform/win32/winhttp_messages.h"

#include <winhttp.h>

#include "platform/system_error.h"

namespace ulmor::platform::winhttp {
namespace {

// The texts are literals, so the pointers stay valid and nobody frees them. nullptr for a code not
// listed sends message() on to the bare number.
const char* fallbackText(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
        case ERROR_WINHTTP_INTERNAL_ERROR: return "an internal error occurred in WinHTTP";
        case ERROR_WINHTTP_INVALID_URL: return "the URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the URL scheme is not supported";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "the operation was cancelled";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "a connection with the server could not be established";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection with the server was reset or closed";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "the server certificate has expired or is not yet valid";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "the server certificate is for another host name";
        case ERROR_WINHTTP_SECURE_INVALID_CA: return "the server certificate is signed by an untrusted authority";
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return "the server certificate's revocation could not be checked";
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "the server certificate has been revoked";
        case ERROR_WINHTTP_SECURE_INVALID_CERT: return "the server certificate is invalid";
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return "the server certificate is not meant for a server";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "the TLS connection failed";
        case ERROR_WINHTTP_SECURE_FAILURE: return "the server certificate was not accepted";
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return "the server asks for a client certificate";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's response is malformed";
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "the server's response headers are too large";
        case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED: return "the server sent too many response headers";
        // These four differ only in how finding a proxy automatically failed, so they share one
        // text.
        case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT: return "the proxy configuration could not be determined";
        default: return nullptr;
    }
}

}  // namespace

std::string message(DWORD code) {
    // WinHTTP's codes start at 12000: 5 (access denied) goes to the system's text, 12007 (name not
    // resolved) goes on below.
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return systemMessage(static_cast<long>(code));
    wchar_t* buffer = nullptr;
    // No arguments are passed for inserts, so a sequence such as %1 in the table's text must be
    // left as it stands.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
    // GetModuleHandleW only finds a module already loaded and adds no reference, so there is
    // nothing to release. With ALLOCATE_BUFFER the buffer argument is really the address of a
    // pointer, hence the cast.
    DWORD n =
        ::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n != 0 && buffer != nullptr) {
        // n counts characters without the terminator. The text is copied first because LocalFree
        // ends the buffer's life.
        std::wstring text(buffer, n);
        ::LocalFree(buffer);
        // Table messages end in a line break, which would split the error they are put into.
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
            text.pop_back();
        }
        return win32::narrow(text);
    }
    if (const char* text = fallbackText(code)) return text;
    return "WinHTTP error " + std::to_string(code);
}

// Several flags can be set at once and the first match wins, so the order of the tests is the
// order of precedence: an untrusted authority together with a failed revocation check is reported
// as the untrusted authority.
const char* secureFailureText(DWORD flags) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return fallbackText(ERROR_WINHTTP_SECURE_INVALID_CA);
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return fallbackText(ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return fallbackText(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID);
    }
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return fallbackText(ERROR_WINHTTP_SECURE_CERT_REVOKED);
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
        return fallbackText(ERROR_WINHTTP_SECURE_CERT_REV_FAILED);
    }
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return fallbackText(ERROR_WINHTTP_SECURE_INVALID_CERT);
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) {
        return fallbackText(ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
    }
    return nullptr;
}

}  // namespace ulmor::platform::winhttp
