/*
 * Makes the shared folder first and the junction second, so a failure to create the folder leaves
 * no junction that leads nowhere.
 */
#include "cmd/ulmor-launcher/link_data.h"

#include <string>

#include "platform/fs.h"
#include "platform/junction.h"

namespace ulmor::launcher {

Status linkData(std::string_view runtimeDirectory, std::string_view releaseRoot) {
    const std::string target = platform::joinPath({releaseRoot, "data"});
    if (auto made = platform::createDirectories(target, 0700); !made) return made;
    return platform::createJunction(platform::joinPath({runtimeDirectory, "data"}), target);
}

}  // namespace ulmor::launcher
