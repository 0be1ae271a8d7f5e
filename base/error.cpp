/*
 * Builds errors that form a chain: wrap and withCause keep the given error behind a shared
 * pointer, and is() follows those pointers from the outermost error inwards.
 */
#include "base/error.h"

#include <utility>

namespace ulmor {

Error::Error(std::string text, ErrorKind kind, long systemCode)
    : text_(std::move(text)), kind_(kind), code_(systemCode) {}

Error Error::wrap(std::string_view prefix, Error cause) {
    // The text, kind and code are taken from cause here because the next line moves it away.
    Error outer(std::string(prefix) + ": " + cause.text(), cause.kind(), cause.systemCode());
    outer.cause_ = std::make_shared<const Error>(std::move(cause));
    return outer;
}

Error Error::withCause(std::string text, ErrorKind kind, Error cause) {
    Error outer(std::move(text), kind, cause.systemCode());
    outer.cause_ = std::make_shared<const Error>(std::move(cause));
    return outer;
}

bool Error::is(ErrorKind kind) const noexcept {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->kind() == kind) return true;
    }
    return false;
}

}  // namespace ulmor
