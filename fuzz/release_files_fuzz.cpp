// The release file record decoder on arbitrary bytes, as -repair reads
// "{version}.files". Checks, besides "no crash, no sanitizer report": the
// form is strict, so a record that is accepted is written back byte for
// byte as it was read.
// Seeds (corpus/release_files/): a written record, one without files, names
// with spaces and folders, and near misses (a leading zero, an upper-case
// digit, a missing line break, a traversal, a name twice).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/ulmor-launcher/release_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    auto record = ulmor::launcher::decodeReleaseFiles(data);
    if (!record) return 0;
    if (ulmor::launcher::encodeReleaseFiles(*record) != data) std::abort();
    return 0;
}
