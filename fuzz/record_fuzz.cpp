// The active-release record decoder on arbitrary bytes, as a run reads
// "active.json". Checks, besides "no crash, no sanitizer report": a record
// that is accepted has a stable version and survives being written and read
// back unchanged.
// Seeds (corpus/record/): a written record, null, {}, letter-case and
// repeated members, a short version, invalid UTF-8 and an unknown member.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/ulmor-launcher/active_record.h"
#include "package/version_number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    auto record = ulmor::launcher::decodeRecord(data);
    if (!record) return 0;
    if (!ulmor::package::versionNumber(record->Version)) std::abort();
    auto again = ulmor::launcher::decodeRecord(ulmor::launcher::encodeRecord(*record));
    if (!again || again->Version != record->Version || again->SHA256 != record->SHA256) std::abort();
    return 0;
}
