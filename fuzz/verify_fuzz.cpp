// Verify and parsePayload on arbitrary bytes, with the test key trusted and
// a fixed clock. Checks, besides "no crash, no sanitizer report": a manifest
// that comes out of Verify passes Validate, names the requested channel and
// the trusted key ID.
// Seeds (corpus/verify/): a valid envelope signed with the test key of
// updater/tests/support (seed 0x01..0x20) valid at 2024-05-01T12:00:00Z,
// its payload alone, and a few broken envelopes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/stream.h"
#include "updater/verify.h"

namespace {

using namespace ulmor::updater;

// The public key of the test signer's key (seed 0x01 0x02 ... 0x20).
const TrustKeys& keys() {
    static const TrustKeys k{
        {"ulmor-stable-1", std::string("\x79\xb5\x56\x2e\x8f\xe6\x54\xf9\x40\x78\xb1\x12\xe8\xa9\x8b\xa7"
                                       "\x90\x1f\x85\x3a\xe6\x95\xbe\xd7\xe0\xe3\x91\x0b\xad\x04\x96\x64",
                                       32)}};
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    static const Time now = *parseRfc3339("2024-05-01T12:00:00Z");

    ulmor::MemoryReader in(data);
    auto m = Verify(in, keys(), "stable", now);
    if (m) {
        if (!m->Validate(now) || m->Channel != "stable" || m->KeyID != "ulmor-stable-1") std::abort();
    }
    if (in.consumed() > 1536001) std::abort();

    auto p = parsePayload(data, now);
    if (p && !p->Validate(now)) std::abort();
    return 0;
}
