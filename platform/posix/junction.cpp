#include "platform/junction.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system_error.h"

namespace ulmor::platform {

// A symbolic link to the absolute target plays the junction's part: it
// survives a rename of the folder that holds it, and deletion removes it as
// a link.
Status createJunction(std::string_view link, std::string_view target) {
    if (auto local = checkJunctionTarget(target, PathStyle::Posix); !local) return local;
    if (link.find('\0') != std::string_view::npos || target.find('\0') != std::string_view::npos) {
        return fail(fileError("symlink", link, EINVAL));
    }
    if (::symlink(std::string(target).c_str(), std::string(link).c_str()) != 0) {
        // A name already taken fails as the link folder's creation does on
        // Windows, where a junction starts as a new folder.
        const int code = errno;
        return fail(fileError(code == EEXIST ? "mkdir" : "symlink", link, code));
    }
    return {};
}

}  // namespace ulmor::platform
