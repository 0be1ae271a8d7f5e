// The one error value of the project: a one-line text, a kind the caller can
// test, the native system code when an OS call failed, and an optional cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace ulmor {

enum class ErrorKind {
    Plain,      // a rule of our own was broken; the text says which
    System,     // an OS call failed; systemCode() holds its native code
    Transport,  // no acceptable HTTP response was received
    Status,     // an HTTP response with a status other than 200
    Cancelled,  // the player stopped the installation ("installation cancelled")
};

class Error {
public:
    explicit Error(std::string text, ErrorKind kind = ErrorKind::Plain, long systemCode = 0);

    // "prefix: cause", keeping the cause's kind and system code recognisable.
    [[nodiscard]] static Error wrap(std::string_view prefix, Error cause);
    // An error of its own kind and text that keeps `cause` as its cause.
    [[nodiscard]] static Error withCause(std::string text, ErrorKind kind, Error cause);

    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
    [[nodiscard]] long systemCode() const noexcept { return code_; }
    [[nodiscard]] const Error* cause() const noexcept { return cause_.get(); }
    // True when this error or any error it wraps has the kind.
    [[nodiscard]] bool is(ErrorKind kind) const noexcept;

private:
    std::string text_;
    ErrorKind kind_;
    long code_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
[[nodiscard]] inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// "installation cancelled", of kind Cancelled: what every step that sees the
// player's stop request fails with.
[[nodiscard]] inline Error cancelledError() { return Error("installation cancelled", ErrorKind::Cancelled); }

}  // namespace ulmor
