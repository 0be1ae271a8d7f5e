/*
 * Reads environment variables and picks the user's cache folder: an absolute $XDG_CACHE_HOME
 * first, then .cache under $HOME, else an error.
 */
#include "platform/env.h"

#include <cstdlib>

namespace ulmor::platform {

std::optional<std::string> environmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // A variable set to nothing yields an empty string, not nullopt.
    return std::string(value);
}

Result<std::string> userCacheDirectory() {
    // A relative $XDG_CACHE_HOME is ignored, as the base-directory rules ask.
    if (auto xdg = environmentVariable("XDG_CACHE_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return *xdg;
    }
    if (auto home = environmentVariable("HOME"); home && !home->empty()) return *home + "/.cache";
    return fail("$XDG_CACHE_HOME and $HOME are not defined");
}

}  // namespace ulmor::platform
