// Error values of failed OS calls, the same on every system; the message
// texts and code tests are per system.
#include "platform/system_error.h"

#include <string>

namespace ulmor::platform {

namespace {

// Some Windows messages name their object by an insert ("Bad EXE format for
// %1."): filled with the path, or without one dropped with its space.
std::string fillInsert(std::string message, std::string_view path) {
    std::size_t at = 0;
    while ((at = message.find("%1", at)) != std::string::npos) {
        const std::size_t from = path.empty() && at > 0 && message[at - 1] == ' ' ? at - 1 : at;
        message.replace(from, at + 2 - from, path);
        at = from + path.size();
    }
    return message;
}

}  // namespace

Error systemError(long code) { return Error(fillInsert(systemMessage(code), {}), ErrorKind::System, code); }

Error fileError(std::string_view op, std::string_view path, long code) {
    std::string text(op);
    text += ' ';
    text += path;
    text += ": ";
    text += fillInsert(systemMessage(code), path);
    return Error(std::move(text), ErrorKind::System, code);
}

}  // namespace ulmor::platform
