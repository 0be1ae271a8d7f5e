// {root}/key-floor.txt: the lowest release key this release root still
// trusts, as "ulmor-stable-N" and a line break, written once a manifest
// signed under key N (N from 2) was verified here. Keys below N are refused
// from then on, so a leaked retired key cannot sign a release this root
// installs. The launcher's own scratch state: read only from a regular
// file, through no link, to a small bound, in exactly that form.
//
// No record refuses nothing. A damaged record (a link, a folder, too long,
// any other text) still proves that some key from 2 up was verified here,
// so it reads as floor 2: "ulmor-stable-1" stays refused, the current key
// keeps working, and the next verified manifest writes the record again.
// The old keys never re-open silently, and no player is locked out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::launcher {

inline constexpr char kKeyFloorName[] = "key-floor.txt";

struct KeyFloor {
    std::uint32_t number = 0;  // 0: no record, every built-in key trusted
    bool intact = true;        // false: the record was damaged and reads as 2
};

// "ulmor-stable-N\n".
[[nodiscard]] std::string encodeKeyFloor(std::uint32_t number);
// N of exactly that form with N from 2; none for anything else.
[[nodiscard]] std::optional<std::uint32_t> decodeKeyFloor(std::string_view text);

[[nodiscard]] KeyFloor readKeyFloor(std::string_view releaseRoot);

// After a manifest signed under `keyId` was verified: writes the raised
// floor, flushed to the disk, through a temporary file and a rename, when
// it is above the record's or the record was damaged. A key ID without a
// number, or below 2, writes nothing. Fails when a raised floor cannot be
// written; a repair at the same floor that fails is let go.
[[nodiscard]] Status raiseKeyFloor(std::string_view releaseRoot, const KeyFloor& floor, std::string_view keyId);

}  // namespace ulmor::launcher
