#include "platform/temp_directory.h"

#include "platform/env.h"

namespace ulmor::platform {

Result<std::string> temporaryDirectory() {
    // A relative $TMPDIR would move with the working directory; ignore it.
    if (auto dir = environmentVariable("TMPDIR"); dir && !dir->empty() && (*dir)[0] == '/') return *dir;
    return std::string("/tmp");
}

}  // namespace ulmor::platform
