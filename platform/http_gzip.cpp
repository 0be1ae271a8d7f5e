#include "platform/http_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace ulmor::platform {

struct GzipReader::Stream {
    z_stream z{};
    bool ready = false;
    bool inMember = false;  // input of a member seen and its end not yet
    bool finished = false;
    std::string failure;  // damaged data stays damaged: later reads fail alike
    std::array<char, std::size_t{64} * 1024> input{};
};

GzipReader::GzipReader(Reader& source) : source_(source), stream_(std::make_unique<Stream>()) {
    // 16 + MAX_WBITS: a gzip wrapper, not zlib's own.
    stream_->ready = inflateInit2(&stream_->z, 16 + MAX_WBITS) == Z_OK;
}

GzipReader::~GzipReader() {
    if (stream_->ready) inflateEnd(&stream_->z);
}

Result<std::size_t> GzipReader::read(char* data, std::size_t size) {
    Stream& s = *stream_;
    if (!s.ready) return fail("gzip: out of memory");
    if (!s.failure.empty()) return fail(s.failure);
    if (s.finished || size == 0) return std::size_t{0};
    const auto room = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    s.z.next_out = reinterpret_cast<Bytef*>(data);
    s.z.avail_out = room;
    while (s.z.avail_out == room) {
        if (s.z.avail_in == 0) {
            auto n = source_.read(s.input.data(), s.input.size());
            if (!n) return fail(std::move(n.error()));
            if (*n == 0) {
                if (s.inMember) return fail("gzip: unexpected end of data");
                s.finished = true;
                break;
            }
            s.z.next_in = reinterpret_cast<Bytef*>(s.input.data());
            s.z.avail_in = static_cast<uInt>(*n);
        }
        const int rc = inflate(&s.z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // Another member may follow (RFC 1952 allows several).
            s.inMember = false;
            inflateReset(&s.z);
        } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
            s.inMember = true;
        } else {
            s.failure = std::string("gzip: ") + (s.z.msg != nullptr ? s.z.msg : "invalid data");
            return fail(s.failure);
        }
    }
    return static_cast<std::size_t>(room - s.z.avail_out);
}

}  // namespace ulmor::platform
