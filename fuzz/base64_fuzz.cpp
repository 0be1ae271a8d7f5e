// Base64: decoding arbitrary text never crashes, and what it accepts is the
// one canonical text of its bytes; encoding arbitrary bytes decodes back.
// Seeds (corpus/base64/): the RFC 4648 examples, a padded key, a text with a
// line break, a text with non-zero padding bits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    if (auto decoded = ulmor::decodeBase64(data); decoded) {
        if (ulmor::encodeBase64(*decoded) != data) std::abort();
    }
    const std::string text = ulmor::encodeBase64(data);
    auto back = ulmor::decodeBase64(text);
    if (!back || *back != data) std::abort();
    return 0;
}
