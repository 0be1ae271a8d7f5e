/*
 * Tries a client package by unpacking it into a scratch folder and looking at the resulting tree
 * on disk. The demands are tested in a fixed order and the first that fails is returned, so a
 * package with several faults shows them one at a time.
 */
#include "tools/ulmor-publish/client_check.h"

#include "base/quote.h"
#include "package/client_package.h"
#include "package/unpack.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/scratch_folder.h"

namespace ulmor::publish {

namespace {

Status checkTree(std::string_view archive, const std::string& tree) {
    const std::string package = quote(archive);
    if (auto unpacked = package::unpack(archive, tree); !unpacked) {
        return fail(Error::wrap("the launcher would refuse the package " + package, unpacked.error()));
    }
    // Only the presence of each name is tested here, not its contents.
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
    // Any entry of this name is refused, whether file or folder.
    if (platform::lookup(platform::joinPath({tree, "data"}))) {
        return fail("the package " + package + " holds \"data\" at its top, where the launcher links the shared data");
    }
    return {};
}

}  // namespace

Status checkClientPackage(std::string_view archive, std::string_view scratchBase) {
    auto scratch = ScratchFolder::create(scratchBase);
    if (!scratch) return fail(scratch.error());
    // The scratch folder lives until the result has been made, so the tree is there during all the
    // checks.
    return checkTree(archive, scratch->at("runtime"));
}

}  // namespace ulmor::publish
