// Unpacking the client package while it downloads, so that inflating and
// writing overlap the download instead of following it. The bytes are not
// trusted while they arrive: what is written from them goes to the private
// folder the package is unpacked into anyway, under the same name rules
// and limits, and stays only when the whole package, checked against its
// signed size and SHA-256, has a central directory that describes every
// early file the same way (sameLocation). Anything else is removed and the
// package unpacked as if nothing had been written early.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "package/unpack.h"
#include "package/write_progress.h"
#include "package/zip_reader.h"

namespace ulmor::package {

// The files written early, each whole: their entries as the local headers
// gave them, in archive order, and the CRC-32 of each written file.
struct EarlyFiles {
    std::vector<ZipEntry> entries;
    std::vector<std::uint32_t> crcs;
};

// Writes the entries that `arriving` brings, front to back, under
// `destination` as unpack would but each with mode 0600, with `threads`
// writing at once. It ends at the central directory, at the first entry
// that cannot be read or admitted this way, once `outputLimit` bytes would
// be passed, at a stop request or when `arriving` fails; what it gives was
// written whole, and nothing else it began remains. `arriving`'s reads may
// wait for the bytes to arrive.
[[nodiscard]] EarlyFiles unpackArriving(ZipSource& arriving, std::string_view destination, std::uint64_t outputLimit,
                                        std::stop_token stop, unsigned threads);

// unpack, for a `destination` that holds `early`: the files the checked
// archive's central directory describes as they were written stay (given
// their mode now), and only the other entries are written. Where the two
// disagree, or any later entry fails, the destination is emptied and
// unpack runs as it would have without the early files, so the outcome,
// errors included, is unpack's.
[[nodiscard]] Status unpackRest(std::string_view archivePath, std::string_view destination, const EarlyFiles& early,
                                const UnpackObserver& observer = {}, std::stop_token stop = {},
                                WrittenFiles* written = nullptr, unsigned threads = 0);

}  // namespace ulmor::package
