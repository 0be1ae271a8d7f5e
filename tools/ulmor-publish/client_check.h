// What the launcher will demand of a client package, tested before a
// release reaches players: it unpacks under the launcher's own rules, holds
// the required client files and a file beneath "pellix/vesk/" (where the
// launcher writes the loopback TLS identity), and has nothing named "data"
// at its top (where the launcher links the shared data folder).
#pragma once

#include <string_view>

#include "base/error.h"

namespace ulmor::publish {

// Unpacks the archive into a private folder made inside `scratchBase` (the
// system's temporary folder when empty), which is removed again on every
// way out. The error names the package and the first failing demand; an
// error of the unpacking is kept as its cause.
[[nodiscard]] Status checkClientPackage(std::string_view archive, std::string_view scratchBase = {});

}  // namespace ulmor::publish
