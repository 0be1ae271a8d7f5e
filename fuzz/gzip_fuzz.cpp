// The gzip content decoding of response bodies on arbitrary bytes, split
// across reads as a network delivers them: the first two input bytes choose
// the sizes of the pieces the body arrives in and of the reads the caller
// makes; the rest is the body. Checks, besides "no crash, no sanitizer
// report": a read never reports more than it was asked for; the bytes
// decoded, and whether the body is accepted, are those of zlib's own
// inflate run once over the whole body under the same rules (members one
// after another, nothing after the last, a cut member a failure); once the
// stream has ended or failed it stays so. A bomb is followed up to a bound.
// Seeds (corpus/gzip/): one member, two members, an empty member, a member
// cut short and one with trailing garbage, made with Python's gzip module,
// each behind two bytes of piece sizes.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/stream.h"
#include "platform/http_gzip.h"

namespace {

constexpr std::size_t kBound = std::size_t{1} << 22;

// Sizes from 1 up to a limit the control byte's top bits pick (4 bytes to
// 64 KiB), in a sequence its low bits start.
class Sizes {
public:
    explicit Sizes(std::uint8_t control)
        : state_(control & 0x1fU), limit_(std::size_t{1} << (2 * (control >> 5) + 2)) {}
    std::size_t next() {
        state_ = state_ * 1103515245U + 12345U;
        return 1 + (state_ >> 8) % limit_;
    }

private:
    std::uint32_t state_;
    std::size_t limit_;
};

// The body, handed out in pieces of the chosen sizes.
class PieceReader final : public ulmor::Reader {
public:
    PieceReader(std::string_view bytes, std::uint8_t control) : bytes_(bytes), sizes_(control) {}
    ulmor::Result<std::size_t> read(char* data, std::size_t size) override {
        const std::size_t n = std::min({size, sizes_.next(), bytes_.size()});
        bytes_.copy(data, n);
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
    Sizes sizes_;
};

struct Decoded {
    std::string bytes;
    bool ok = false;
    bool bounded = false;  // stopped at kBound: only a prefix is known
};

// zlib given the whole body at once: members until the input ends, each
// complete; no input is an empty body.
Decoded reference(std::string_view body) {
    Decoded out;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    char chunk[1 << 16];
    bool inMember = false;
    for (;;) {
        if (z.avail_in == 0 && !inMember) {
            out.ok = true;  // between members
            break;
        }
        if (out.bytes.size() >= kBound) {
            out.bounded = true;
            break;
        }
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.bytes.append(chunk, sizeof chunk - z.avail_out);
        if (rc == Z_STREAM_END) {
            inflateReset(&z);
            inMember = false;
        } else if (rc == Z_OK) {
            inMember = true;
        } else {
            break;  // damaged, or cut short (no progress without more input)
        }
    }
    inflateEnd(&z);
    return out;
}

Decoded decodeInPieces(std::string_view body, std::uint8_t pieces, std::uint8_t reads) {
    PieceReader source(body, pieces);
    ulmor::platform::GzipReader gzip(source);
    Sizes sizes(reads);
    Decoded out;
    std::string buffer;
    for (;;) {
        const std::size_t want = sizes.next();
        buffer.resize(want);
        auto n = gzip.read(buffer.data(), want);
        if (!n) {
            if (gzip.read(buffer.data(), want).has_value()) std::abort();  // a failure stays
            return out;
        }
        if (*n > want) std::abort();
        if (*n == 0) {
            if (gzip.read(buffer.data(), want) != std::size_t{0}) std::abort();  // the end stays
            out.ok = true;
            return out;
        }
        out.bytes.append(buffer.data(), *n);
        if (out.bytes.size() >= kBound) {
            out.bounded = true;
            return out;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view body(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    const Decoded expected = reference(body);
    const Decoded got = decodeInPieces(body, bytes[0], bytes[1]);
    if (expected.bounded || got.bounded) {
        const std::size_t common = std::min(expected.bytes.size(), got.bytes.size());
        if (expected.bytes.compare(0, common, got.bytes, 0, common) != 0) std::abort();
        return 0;
    }
    if (got.ok != expected.ok) std::abort();
    if (got.ok && got.bytes != expected.bytes) std::abort();
    // A failing body may have given part of its bytes, never others.
    if (!got.ok && !std::string_view(expected.bytes).starts_with(got.bytes)) std::abort();
    return 0;
}
