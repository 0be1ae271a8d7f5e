// Compressing test data with zlib: raw deflate for ZIP entries, gzip for
// HTTP bodies.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace ulmor::testing {

// `windowBits` as deflateInit2 takes it: negative for raw deflate, 16 added
// for the gzip wrapper.
inline std::string deflateWith(std::string_view data, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string deflateRaw(std::string_view data) { return deflateWith(data, -MAX_WBITS); }
inline std::string gzip(std::string_view data) { return deflateWith(data, 16 + MAX_WBITS); }

}  // namespace ulmor::testing
