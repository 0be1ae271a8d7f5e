// Directory junctions: a folder entry that leads to another folder by its
// absolute path, and that recursive deletion removes as a link. On Windows an
// NTFS mount point; on POSIX a symbolic link.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/path.h"

namespace ulmor::platform {

// Whether `target` may be a junction's target in the path style: a path on
// a local drive of 3 to 4000 bytes whose second byte is ":" (Windows), or an
// absolute path of at most 4000 bytes that does not begin with "//" (POSIX).
// Else "installation requires a local drive".
[[nodiscard]] Status checkJunctionTarget(std::string_view target, PathStyle style);

// The mount-point reparse data (REPARSE_DATA_BUFFER) that makes an empty
// folder a junction to `target`, a Windows path that passed
// checkJunctionTarget: names in UTF-16LE, each invalid UTF-8 byte as U+FFFD.
[[nodiscard]] Result<std::string> mountPointReparseData(std::string_view target);

// Creates `link`, which must not exist, as a junction to `target`. The
// target is tested first; nothing is created when it fails.
[[nodiscard]] Status createJunction(std::string_view link, std::string_view target);

}  // namespace ulmor::platform
