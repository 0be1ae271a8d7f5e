/*
 * Makes a working folder under a random name with mode 0700 and deletes it with its contents when
 * the owning object is destroyed.
 */
#include "tools/ulmor-publish/scratch_folder.h"

#include "crypto/random.h"
#include "platform/fs.h"
#include "platform/temp_directory.h"

namespace ulmor::publish {

Result<ScratchFolder> ScratchFolder::create(std::string_view base) {
    auto parent = base.empty() ? platform::temporaryDirectory() : Result<std::string>(base);
    if (!parent) return fail(parent.error());
    for (int attempt = 0;; ++attempt) {
        auto n = crypto::randomNumber();
        if (!n) return fail(n.error());
        std::string path = platform::joinPath({*parent, "ulmor-publish-" + std::to_string(*n)});
        auto made = platform::createDirectory(path, 0700);
        if (made) return ScratchFolder(std::move(path));
        // A taken name is one possible failure, so each retry draws a new number; the eleventh
        // failure (attempt 10) is returned.
        if (attempt == 10) return fail(made.error());
    }
}

ScratchFolder::~ScratchFolder() {
    // A moved-from object has an empty path and must leave the folder to its new owner.
    if (!path_.empty()) (void)platform::removeAll(path_);
}

std::string ScratchFolder::at(std::string_view name) const { return platform::joinPath({path_, name}); }

}  // namespace ulmor::publish
