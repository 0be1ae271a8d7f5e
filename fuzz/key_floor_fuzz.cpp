// The key floor record's decoder on arbitrary bytes, as a run reads
// "key-floor.txt". Checks, besides "no crash, no sanitizer report": a floor
// that is accepted is at least 2 and comes back from its own text, which is
// the only text that gives it.
// Seeds (corpus/key_floor/): a written record, key 1, a leading zero, no line
// break, ten digits and a second line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/ulmor-launcher/key_floor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    const auto number = ulmor::launcher::decodeKeyFloor(data);
    if (!number) return 0;
    if (*number < 2 || ulmor::launcher::encodeKeyFloor(*number) != data) std::abort();
    return 0;
}
