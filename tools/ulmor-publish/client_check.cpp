#include "tools/ulmor-publish/client_check.h"

#include "base/quote.h"
#include "crypto/random.h"
#include "package/client_package.h"
#include "package/unpack.h"
#include "platform/fs.h"
#include "platform/temp_directory.h"

namespace ulmor::publish {

namespace {

Result<std::string> createScratchFolder(std::string_view scratchBase) {
    auto base = scratchBase.empty() ? platform::temporaryDirectory() : Result<std::string>(scratchBase);
    if (!base) return fail(base.error());
    for (int attempt = 0;; ++attempt) {
        auto n = crypto::randomNumber();
        if (!n) return fail(n.error());
        std::string path = platform::joinPath({*base, "ulmor-publish-" + std::to_string(*n)});
        auto made = platform::createDirectory(path, 0700);
        if (made) return path;
        if (attempt == 10) return fail(made.error());
    }
}

Status checkTree(std::string_view archive, const std::string& tree) {
    const std::string package = quote(archive);
    if (auto unpacked = package::unpack(archive, tree); !unpacked) {
        return fail(Error::wrap("the launcher would refuse the package " + package, unpacked.error()));
    }
    for (const std::string_view name : package::kRequiredClientFiles) {
        if (!platform::lookup(platform::joinPath({tree, name}))) {
            return fail("the package " + package + " lacks the required client file " + quote(name));
        }
    }
    // Directories exist only as parents of files, so a folder here means a file beneath it.
    auto vesk = platform::linkAttributes(platform::joinPath({tree, "pellix", "vesk"}));
    if (!vesk || !vesk->directory) {
        return fail("the package " + package + " holds no file beneath \"pellix/vesk/\"");
    }
    if (platform::lookup(platform::joinPath({tree, "data"}))) {
        return fail("the package " + package + " holds \"data\" at its top, where the launcher links the shared data");
    }
    return {};
}

}  // namespace

Status checkClientPackage(std::string_view archive, std::string_view scratchBase) {
    auto scratch = createScratchFolder(scratchBase);
    if (!scratch) return fail(scratch.error());
    Status checked = checkTree(archive, platform::joinPath({*scratch, "runtime"}));
    (void)platform::removeAll(*scratch);
    return checked;
}

}  // namespace ulmor::publish
