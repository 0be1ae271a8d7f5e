/*
 * Matches release names against the launcher's reserved ones, by whole name or by first folder.
 */
#include "package/client_package.h"

#include <algorithm>

#include "base/case_fold.h"

namespace ulmor::package {

bool isLauncherWrittenFile(std::string_view name) noexcept {
    return std::ranges::any_of(kLauncherWrittenFiles, [name](std::string_view file) { return equalFold(name, file); });
}

bool isInSharedData(std::string_view name) noexcept {
    // A name without a slash is compared whole, so "Data" matches too.
    return equalFold(name.substr(0, name.find('/')), kSharedDataFolder);
}

}  // namespace ulmor::package
