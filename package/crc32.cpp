/*
 * Forwards reads to the inner reader and folds the bytes each one delivers into a running CRC-32.
 */
#include "package/crc32.h"

#include <zlib.h>

namespace ulmor::package {

Result<std::size_t> Crc32Reader::read(char* data, std::size_t size) {
    auto n = inner_.read(data, size);
    if (n && *n > 0) {
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data), *n));
    }
    return n;
}

}  // namespace ulmor::package
