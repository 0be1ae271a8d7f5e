/*
 * Reads up to size bytes from descriptor 0, retrying when a signal interrupts; fewer bytes may
 * arrive, and 0 means end of input.
 */
#include "platform/standard_input.h"

#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace ulmor::platform {

Result<std::size_t> StandardInput::read(char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(0, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(fileError("read", "standard input", errno));
    }
}

}  // namespace ulmor::platform
