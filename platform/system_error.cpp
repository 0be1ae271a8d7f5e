// Error values of failed OS calls, the same on every system; the message
// texts and code tests are per system.
#include "platform/system_error.h"

namespace ulmor::platform {

Error systemError(long code) { return Error(systemMessage(code), ErrorKind::System, code); }

Error fileError(std::string_view op, std::string_view path, long code) {
    std::string text(op);
    text += ' ';
    text += path;
    text += ": ";
    text += systemMessage(code);
    return Error(std::move(text), ErrorKind::System, code);
}

}  // namespace ulmor::platform
