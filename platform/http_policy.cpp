/*
 * Judges an HTTPS request and the headers of its response, and words the errors, in functions that
 * hold no state between calls. split cuts a URL into views of its text; unsupportedScheme checks
 * those parts, and resolveReference joins two sets of them into one URL through mergePaths,
 * removeDotSegments and compose. refusedRedirect puts that URL into a transportError. The
 * remaining functions read header values or turn a limit into the text of a cause.
 */
#include "platform/http_policy.h"

#include <cctype>
#include <charconv>

#include "base/quote.h"

namespace ulmor::platform::http {
namespace {

// Views into the text given to split, so the parts must not outlive it. An optional that is set
// but empty differs from one not set: "/a?" has an empty query and "/a" has none, and compose
// writes the "?" back only for the first.
struct UriParts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

bool isSchemeChar(char c, bool first) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) return true;
    return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

// Splits a URI reference into its five components (RFC 3986, appendix B).
UriParts split(std::string_view text) {
    UriParts parts;
    // The fragment is cut first and the query next, so that a "?" after "#", or a ":" or "/" in
    // either, is not taken for a delimiter: "a?b#c?d" gives path "a", query "b" and fragment
    // "c?d".
    if (auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    // A colon ends a scheme only when everything before it could be one. In "/a:b" the slash fails
    // that test, and the whole text stays a path.
    if (auto colon = text.find(':'); colon != std::string_view::npos && colon > 0) {
        bool valid = true;
        for (std::size_t i = 0; i < colon && valid; ++i) valid = isSchemeChar(text[i], i == 0);
        if (valid && text.substr(0, colon).find('/') == std::string_view::npos) {
            parts.scheme = text.substr(0, colon);
            text = text.substr(colon + 1);
        }
    }
    if (text.starts_with("//")) {
        text = text.substr(2);
        auto slash = text.find('/');
        parts.authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = text;
    return parts;
}

// Removes "." and ".." segments (RFC 3986, section 5.2.4), a branch for
// each step of the RFC's list even where two do the same.
std::string removeDotSegments(std::string_view input) {
    // Every branch shortens the input, so the loop ends. "/a/b/../c" first moves "/a" and "/b" to
    // the output; then "/../c" becomes "/c" and takes "/b" off again, which leaves "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {  // NOLINT(bugprone-branch-clone)
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // The slash after ".." stays as the start of the next segment, and a final "/.."
            // leaves "/", so the result still ends in a slash. With nothing left to drop, the
            // output just stays empty.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            auto last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Skipping a leading slash moves a segment together with the slash before it, which is
            // what lets the ".." branch take it off whole.
            auto next = input.find('/', input.front() == '/' ? 1 : 0);
            output += input.substr(0, next);
            input = next == std::string_view::npos ? std::string_view() : input.substr(next);
        }
    }
    return output;
}

// The reference replaces what follows the last slash of the base path: "/a/b" and "c" give "/a/c".
// A base with a host and no path gets a slash here, or the reference would run into the host name.
std::string mergePaths(const UriParts& base, std::string_view reference) {
    std::string merged;
    if (base.authority && base.path.empty()) {
        merged = "/";
    } else if (auto slash = base.path.rfind('/'); slash != std::string_view::npos) {
        merged = base.path.substr(0, slash + 1);
    }
    merged.append(reference);
    return merged;
}

std::string compose(std::string_view scheme, std::optional<std::string_view> authority, std::string_view path,
                    std::optional<std::string_view> query, std::optional<std::string_view> fragment) {
    std::string out(scheme);
    out += ':';
    if (authority) {
        out += "//";
        out += *authority;
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

Error transportError(std::string_view url, Error cause) {
    if (cause.kind() == ErrorKind::Cancelled) return cause;
    // The text must be complete before the cause is moved into the new error below.
    std::string text = "Get " + quote(url) + ": " + cause.text();
    return Error::withCause(std::move(text), ErrorKind::Transport, std::move(cause));
}

Error bodyError(std::string_view url, Error cause) {
    if (cause.kind() == ErrorKind::Cancelled) return cause;
    std::string text = "read " + quote(url) + ": " + cause.text();
    return Error::withCause(std::move(text), ErrorKind::Plain, std::move(cause));
}

namespace {

std::string limitText(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// Knows the error by its kind, its opening words and its having a cause, so a change to
// bodyError's text must be made here too. Walking the causes finds it under further wrapping.
bool isBodyError(const Error& error) noexcept {
    for (const Error* e = &error; e != nullptr; e = e->cause()) {
        if (e->kind() == ErrorKind::Plain && e->text().starts_with("read \"") && e->cause() != nullptr) return true;
    }
    return false;
}

Error deadlineExceeded(std::chrono::milliseconds totalTimeout) {
    return Error("total timeout of " + limitText(totalTimeout) + " exceeded");
}

Error stalled(std::chrono::milliseconds stallTimeout) {
    return Error("no data from the server for " + limitText(stallTimeout));
}

Result<std::optional<std::uint64_t>> announcedLength(const std::vector<std::string>& values) {
    std::optional<std::uint64_t> length;
    for (const std::string& value : values) {
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view item = trimSpace(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            std::uint64_t number = 0;
            auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), number);
            // Passes over an empty item, a sign, trailing characters and a number beyond 64 bits,
            // and keeps the length found so far.
            if (ec != std::errc() || end != item.data() + item.size() || item.empty()) continue;
            // Repeats of one number are accepted: "5, 5" gives 5, while "5, 6" fails, as do two
            // fields with 5 and 6.
            if (length && *length != number) return fail("the response has conflicting Content-Length values");
            length = number;
        }
    }
    return length;
}

bool isGzipCoding(std::string_view contentEncoding) {
    const std::string_view coding = trimSpace(contentEncoding);
    if (coding.size() != 4) return false;
    std::string folded(coding);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded == "gzip";
}

Error proxyAuthenticationRequired() { return Error("the proxy requires authentication (HTTP 407)"); }

std::optional<Error> refusedRedirect(std::string_view requestUrl, int status, std::string_view location) {
    location = trimSpace(location);
    // A redirect status without a Location, or with a blank one, is no refusal here; the caller
    // goes on with it as with any other status.
    if (!isRedirectStatus(status) || location.empty()) return std::nullopt;
    return transportError(resolveReference(requestUrl, location), Error("unexpected CDN redirect"));
}

std::string resolveReference(std::string_view base, std::string_view reference) {
    const UriParts b = split(base);
    const UriParts r = split(reference);
    if (r.scheme) return compose(*r.scheme, r.authority, removeDotSegments(r.path), r.query, r.fragment);

    const std::string_view scheme = b.scheme.value_or("");
    if (r.authority) return compose(scheme, r.authority, removeDotSegments(r.path), r.query, r.fragment);
    if (r.path.empty()) return compose(scheme, b.authority, b.path, r.query ? r.query : b.query, r.fragment);
    // Against the same base, "../c" merges to "/a/../c" and comes out as "/c".
    std::string path = r.path.front() == '/' ? removeDotSegments(r.path) : removeDotSegments(mergePaths(b, r.path));
    return compose(scheme, b.authority, path, r.query, r.fragment);
}

std::optional<Error> unsupportedScheme(std::string_view url) {
    const UriParts parts = split(url);
    std::string scheme(parts.scheme.value_or(""));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https" && parts.authority && !parts.authority->empty()) return std::nullopt;
    if (scheme != "https") return Error("unsupported protocol scheme " + quote(scheme));
    return Error("no host in request URL");
}

}  // namespace ulmor::platform::http
