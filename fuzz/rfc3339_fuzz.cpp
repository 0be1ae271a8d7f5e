// RFC 3339 date-times: parsing arbitrary text never crashes; an accepted
// text formats back (in UTC) to a text that parses to the same instant.
// Seeds (corpus/rfc3339/): the zero instant, Z and offset forms, a long
// fraction, a leap day, an invalid day.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace ulmor::updater;
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    auto t = parseRfc3339(data);
    if (!t) return 0;
    const std::string text = formatRfc3339(*t);
    auto again = parseRfc3339(text);
    // Offsets can move a year-0000 or year-9999 instant outside the four
    // digits that RFC 3339 can write; those texts do not parse back.
    if (text.size() >= 4 && (text[0] == '-' || text.find('-') > 4)) return 0;
    if (!again || *again != *t) std::abort();
    return 0;
}
