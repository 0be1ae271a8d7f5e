// Files that appear whole or not at all: written under a temporary name
// beside the target, flushed to the disk, then renamed over it. A reader of
// the target (a CDN serving the folder) never sees a torn file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"
#include "platform/fs.h"

namespace ulmor::publish {

// Replaces (or creates) the file at `path` with what `fill` writes into the
// open temporary file; permission bits 0644. `check` runs once the data is
// on the disk and before the rename; when it fails, the target stays as it
// was. Any failure removes the temporary file.
[[nodiscard]] Status replaceFileAtomically(std::string_view path, const std::function<Status(platform::File&)>& fill,
                                           const std::function<Status()>& check = {});

// The same with `data` as the content.
[[nodiscard]] Status writeFileAtomically(std::string_view path, std::string_view data);

// The same with the bytes read from `source` to its end.
[[nodiscard]] Status copyFileAtomically(std::string_view path, Reader& source,
                                        const std::function<Status()>& check = {});

}  // namespace ulmor::publish
