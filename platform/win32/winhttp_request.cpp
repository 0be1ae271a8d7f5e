// The HTTPS transport on Windows: WinHTTP with the environment's proxy or
// the system's, and the system's trust store. Redirects are never followed,
// so we see the 3xx and its Location ourselves. gzip is inflated by the
// body base, never by WinHTTP (Wine's cannot).
//
// The total timeout is a deadline that holds whatever WinHTTP's own timeouts
// do. WinHTTP runs in asynchronous mode: we start each operation and wait for
// its completion ourselves, at most until the deadline, and cancel one still
// pending then by closing the request handle. WinHTTP allows that only for
// asynchronous operations; a synchronous call cannot be ended from outside,
// and under Wine, which restarts its receive timeout with every byte, a
// header block that never ends or trickles would hold one forever. Every
// WinHTTP timeout is still set to the time that remains: on Windows they end
// a stalled operation by themselves.
#include "platform/http.h"

#include "platform/win32/windows_api.h"

#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_body_base.h"
#include "platform/http_policy.h"
#include "platform/system_error.h"
#include "platform/win32/winhttp_completion.h"
#include "platform/win32/winhttp_library.h"
#include "platform/win32/winhttp_messages.h"
#include "platform/win32/winhttp_session.h"

namespace ulmor::platform {
namespace {

using winhttp::Completion;
using winhttp::Internet;
using winhttp::SharedCompletion;

const winhttp::Library& api() noexcept { return winhttp::library(); }

// The value of a response header; with `index`, its occurrence of that
// number, which then counts on to the next.
std::optional<std::wstring> queryHeader(HINTERNET request, DWORD info, DWORD* index = WINHTTP_NO_HEADER_INDEX) {
    DWORD size = 0;
    (void)api().WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                                    index);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!api().WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, index)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

// Every occurrence of a response header, in order.
std::vector<std::string> headerValues(HINTERNET request, DWORD info) {
    std::vector<std::string> values;
    DWORD index = 0;
    while (auto value = queryHeader(request, info, &index)) {
        values.push_back(win32::narrow(*value));
        if (values.size() > 100) break;  // an index WinHTTP does not advance
    }
    return values;
}

class WinHttpBody final : public HttpBodyBase {
public:
    using HttpBodyBase::HttpBodyBase;
    ~WinHttpBody() override { (void)close(); }

private:
    // Sends the request and waits for the final response's headers. The
    // error is the request's own cause.
    Status start() override {
        const std::wstring wideUrl = win32::wide(url());
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!api().WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) return fail(lastError());
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        path = path.substr(0, path.find(L'#'));
        if (path.empty()) path = L"/";

        auto session = winhttp::session(url());
        if (!session) return fail(session.error());
        connection_ = Internet(api().WinHttpConnect(*session, host.c_str(), parts.nPort, 0));
        if (!connection_) return fail(lastError());
        handle_ =
            Internet(api().WinHttpOpenRequest(connection_.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!handle_) return fail(lastError());
        if (auto set = configure(); !set) return set;
        return exchange();
    }

    // Sends the request and receives the response's headers.
    Status exchange() {
        // Set before sending: the receive-response timeout starts then.
        if (auto set = limitTimeouts(); !set) return set;
        const std::wstring headers = joinedRequestHeaders();
        auto sent = run([&] {
            return api().WinHttpSendRequest(handle_.get(), headers.c_str(), static_cast<DWORD>(-1),
                                            WINHTTP_NO_REQUEST_DATA, 0, 0, context_);
        });
        if (!sent) return fail(std::move(sent.error()));
        auto received = run([&] { return api().WinHttpReceiveResponse(handle_.get(), nullptr); });
        if (!received) return fail(std::move(received.error()));
        return readHeaders();
    }

    Status closeTransport() override { return closeHandles(); }

    [[nodiscard]] std::wstring joinedRequestHeaders() const {
        std::wstring joined;
        for (const std::string& line : requestHeaders()) {
            if (!joined.empty()) joined += L"\r\n";
            joined += win32::wide(line);
        }
        return joined;
    }

    Status configure() {
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        DWORD noCookies = WINHTTP_DISABLE_COOKIES;
        if (!api().WinHttpSetOption(handle_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
            !api().WinHttpSetOption(handle_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies)) {
            return fail(lastError());
        }
        // WinHTTP's share of the completion, released by onStatus when the
        // request handle closes; freed here when no callback could be set.
        auto shared = std::make_unique<SharedCompletion>(completion_);
        context_ = reinterpret_cast<DWORD_PTR>(shared.get());
        if (!api().WinHttpSetOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context_, sizeof context_)) {
            return fail(lastError());
        }
        constexpr DWORD kEvents = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                  WINHTTP_CALLBACK_FLAG_HANDLES;
        if (api().WinHttpSetStatusCallback(handle_.get(), &winhttp::onStatus, kEvents, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
            return fail(lastError());
        }
        (void)shared.release();
        return {};
    }

    // Starts an operation and waits for its completion, at most until the
    // deadline, looking at the stop token between short waits; the value is
    // the byte count its callback reports. Each operation waits for the
    // server's next bytes, so one pending for the stall timeout ends the
    // request as a server that stopped sending.
    template <class Start>
    Result<DWORD> run(Start start) {
        if (stopRequested()) return fail(cancel());
        if (deadlinePassed()) return fail(expire());
        const Clock::time_point stallAt = Clock::now() + stallTimeout();
        completion_->arm();
        if (!start()) return fail(failure(::GetLastError()));
        std::optional<Completion::Outcome> outcome;
        while (!outcome) {
            outcome = completion_->wait(std::min({deadline(), stallAt, Clock::now() + http::kStopPollInterval}));
            if (outcome) break;
            if (deadlinePassed()) return fail(expire());
            if (Clock::now() >= stallAt) return fail(stall());
            if (stopRequested()) return fail(cancel());
        }
        if (outcome->error != 0) return fail(failure(outcome->error));
        return outcome->bytes;
    }

    // A stop request gives the request up as the deadline does.
    Error cancel() {
        giveUp(cancelledError());
        (void)closeHandles();
        return cancelledError();
    }

    // A server silent for the stall timeout: given up as at the deadline.
    Error stall() {
        giveUp(stallError());
        (void)closeHandles();
        return stallError();
    }

    // Past the deadline the request is given up: closing its handles cancels
    // the operation in flight, and every later read fails with the deadline.
    Error expire() {
        giveUp(deadlineError());
        (void)closeHandles();
        return deadlineError();
    }

    // Children first; the session stays for the run's next request.
    Status closeHandles() {
        bool ok = true;
        for (Internet* handle : {&handle_, &connection_}) {
            if (*handle) ok = api().WinHttpCloseHandle(handle->release()) != 0 && ok;
        }
        if (!ok) return fail(systemError(lastSystemError()));
        return {};
    }

    // Every timeout of the request set to the time that remains; the
    // receive-response timeout is the one that bounds the wait for the
    // headers.
    Status limitTimeouts() {
        auto left = remaining();
        if (!left) return fail(std::move(left.error()));
        const int ms = *left;
        HINTERNET request = handle_.get();
        DWORD headers = static_cast<DWORD>(ms);
        if (!api().WinHttpSetTimeouts(request, ms, ms, ms, ms) ||
            !api().WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof headers)) {
            return fail(lastError());
        }
        return {};
    }

    [[nodiscard]] Result<int> remaining() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline() - Clock::now()).count();
        if (left <= 0) return fail(deadlineError());
        return static_cast<int>(std::min<long long>(left, 0x7fffffff));
    }

    Status readHeaders() {
        auto head = queryHead();
        if (!head) return fail(std::move(head.error()));
        // WinHTTP hands a proxy's refusal of the tunnel over as if it were
        // the response; it is a proxy failure, not the CDN's answer.
        if (head->status == 407) return fail(http::proxyAuthenticationRequired());
        return takeHead(std::move(*head));
    }

    [[nodiscard]] Result<ResponseHead> queryHead() const {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!api().WinHttpQueryHeaders(handle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                       WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return fail(lastError());
        }
        ResponseHead head;
        head.status = static_cast<int>(status);
        head.location = narrowHeader(WINHTTP_QUERY_LOCATION);
        head.etag = narrowHeader(WINHTTP_QUERY_ETAG);
        head.lastModified = narrowHeader(WINHTTP_QUERY_LAST_MODIFIED);
        head.date = narrowHeader(WINHTTP_QUERY_DATE);
        head.contentRange = narrowHeader(WINHTTP_QUERY_CONTENT_RANGE);
        head.contentLengths = headerValues(handle_.get(), WINHTTP_QUERY_CONTENT_LENGTH);
        head.chunked = queryHeader(handle_.get(), WINHTTP_QUERY_TRANSFER_ENCODING).has_value();
        const auto coding = queryHeader(handle_.get(), WINHTTP_QUERY_CONTENT_ENCODING);
        head.gzip = coding && http::isGzipCoding(win32::narrow(*coding));
        return head;
    }

    [[nodiscard]] std::string narrowHeader(DWORD info) const {
        auto value = queryHeader(handle_.get(), info);
        return value ? win32::narrow(*value) : std::string();
    }

    Result<std::size_t> readRaw(char* data, std::size_t size) override {
        if (const auto& why = givenUp()) return fail(*why);
        if (size == 0 || rawEnded_) return std::size_t{0};
        if (available_ == 0) {
            if (auto set = limitReceive(); !set) return fail(std::move(set.error()));
            auto available = run([&] { return api().WinHttpQueryDataAvailable(handle_.get(), nullptr); });
            if (!available) return fail(std::move(available.error()));
            if (*available == 0) return endOfBody();
            available_ = *available;
        }
        auto& buffer = completion_->buffer;
        const auto want = static_cast<DWORD>(std::min({size, std::size_t{available_}, buffer.size()}));
        auto got = run([&] { return api().WinHttpReadData(handle_.get(), buffer.data(), want, nullptr); });
        if (!got) return fail(std::move(got.error()));
        if (*got == 0) return endOfBody();
        std::memcpy(data, buffer.data(), *got);
        available_ -= *got;
        received_ += *got;
        return static_cast<std::size_t>(*got);
    }

    Status limitReceive() {
        auto left = remaining();
        if (!left) return fail(expire());
        DWORD ms = static_cast<DWORD>(*left);
        if (!api().WinHttpSetOption(handle_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms)) {
            return fail(lastError());
        }
        return {};
    }

    // WinHTTP reports a connection closed before the announced length as
    // a plain end; a short body must not pass for a whole one.
    Result<std::size_t> endOfBody() {
        rawEnded_ = true;
        const auto length = sentLength();
        if (length && received_ != *length) {
            return fail("the connection closed after " + std::to_string(received_) + " of " + std::to_string(*length) +
                        " bytes");
        }
        return std::size_t{0};
    }

    // A failure once the deadline has passed is the deadline's, whatever
    // WinHTTP makes of it.
    Error failure(DWORD code) {
        if (deadlinePassed()) return expire();
        return error(code);
    }

    [[nodiscard]] Error lastError() const { return error(::GetLastError()); }

    [[nodiscard]] Error error(DWORD code) const {
        // Every timeout is set to the time left, so any timeout is the
        // deadline. Wine reports a receive timeout as the socket's own code.
        constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
        if (code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut) return deadlineError();
        if (code == ERROR_WINHTTP_SECURE_FAILURE) {
            if (const char* text = winhttp::secureFailureText(completion_->secureFailure())) {
                return Error(text, ErrorKind::System, static_cast<long>(code));
            }
        }
        return Error(winhttp::message(code), ErrorKind::System, static_cast<long>(code));
    }

    SharedCompletion completion_ = std::make_shared<Completion>();
    DWORD_PTR context_ = 0;
    Internet connection_;
    Internet handle_;
    DWORD available_ = 0;
    std::uint64_t received_ = 0;
    bool rawEnded_ = false;
};

}  // namespace

Result<HttpResponse> httpGet(std::string_view url, const HttpSettings& settings, const HttpRequest& request) {
    if (auto refused = http::unsupportedScheme(url)) return fail(http::transportError(url, std::move(*refused)));
    if (auto loaded = winhttp::loadLibrary(); !loaded) return fail(http::transportError(url, loaded.error()));

    return HttpBodyBase::respond(std::make_unique<WinHttpBody>(url, settings, request));
}

}  // namespace ulmor::platform
