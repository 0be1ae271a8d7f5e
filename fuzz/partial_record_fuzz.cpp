// The record of a kept download (".partial/<sha>.json") on arbitrary bytes,
// as a run reads what an earlier one left, or whatever else lies there.
// Checks, besides "no crash, no sanitizer report": an accepted record has a
// size of zero or more and a validator that fits in one header line (it is
// sent back as If-Range), and it survives being written and read back unchanged, written the same way
// again (the next run must resume what this one kept).
// Seeds (corpus/partial_record/): records as the launcher writes them (a
// strong ETag, a Last-Modified date, no validator), letter-case, repeated
// and missing members, a negative size, escapes, a control character in the
// validator and invalid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/ulmor-launcher/partial_download.h"

namespace {

using ulmor::launcher::PartialRecord;

bool oneHeaderLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool same(const PartialRecord& a, const PartialRecord& b) {
    return a.URL == b.URL && a.Validator == b.Validator && a.Size == b.Size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    auto record = ulmor::launcher::decodePartialRecord(data);
    if (!record) return 0;
    if (record->Size < 0 || !oneHeaderLine(record->Validator)) std::abort();
    const std::string written = ulmor::launcher::encodePartialRecord(*record);
    auto again = ulmor::launcher::decodePartialRecord(written);
    if (!again || !same(*again, *record)) std::abort();
    if (ulmor::launcher::encodePartialRecord(*again) != written) std::abort();
    return 0;
}
