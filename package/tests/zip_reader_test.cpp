/*
 * Reads entries from an archive built in memory and from one in the test data, through the streams
 * that ZipReader opens. readEntry puts the data and any error text into one string. A single
 * comparison therefore checks both which bytes arrived and where the failure showed up.
 */
#include "package/zip_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/zip_builder.h"

namespace ulmor::package {
namespace {

using testing::ZipBuilder;
using testing::ZipItem;

// All of an entry's data read `chunk` bytes at a time, or the error text.
std::string readEntry(ZipReader& reader, const ZipEntry& entry, std::size_t chunk) {
    auto stream = reader.openEntry(entry);
    if (!stream) return "<" + stream.error().text() + ">";
    std::string data;
    std::string buffer(chunk, '\0');
    for (;;) {
        auto n = (*stream)->read(buffer.data(), chunk);
        if (!n) return data + "<" + n.error().text() + ">";
        // A read of zero bytes is the normal end; a failed read instead keeps the data gathered so
        // far in front of the error.
        if (*n == 0) return data;
        data.append(buffer, 0, *n);
    }
}

TEST(ZipReader, StreamsTheSameBytesWhateverTheChunkSize) {
    std::string text;
    // Each run of 1000 terms takes every value from 0 to 999 once, 3890 bytes with commas, so the
    // text has 77800 bytes: more than the 65536 chunk, less than the largest one.
    for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 1000) + ",";
    const std::string archive = ZipBuilder()
                                    .add(ZipItem("deflated", text))
                                    .add(ZipItem("stored", text).stored())
                                    .add(ZipItem("surplus", text).declaring(text.size() - 1))
                                    .add(ZipItem("short", text).declaring(text.size() + 1).withDescriptor())
                                    .build(false, "a comment");
    // Data beyond the declared size is held back and the error follows the last declared byte;
    // with too little data, everything present comes before the error.
    const std::string surplus = text.substr(0, text.size() - 1) + "<zip: not a valid zip file>";
    const std::string shortData = text + "<unexpected EOF>";
    auto reader = ZipReader::openMemory(archive);
    ASSERT_TRUE(reader) << reader.error().text();
    ASSERT_EQ(reader->entries().size(), 4u);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1} << 20}) {
        EXPECT_EQ(readEntry(*reader, reader->entries()[0], chunk), text) << chunk;
        EXPECT_EQ(readEntry(*reader, reader->entries()[1], chunk), text) << chunk;
        EXPECT_EQ(readEntry(*reader, reader->entries()[2], chunk), surplus) << chunk;
        EXPECT_EQ(readEntry(*reader, reader->entries()[3], chunk), shortData) << chunk;
    }
}

TEST(ZipReader, ReadsAStreamedZip64EntryWithEightByteDescriptorSizes) {
    auto reader = ZipReader::open(std::string(ULMOR_TESTDATA_DIR) + "/zip/libzip/streamed-zip64.zip");
    ASSERT_TRUE(reader) << reader.error().text();
    ASSERT_EQ(reader->entries().size(), 1u);
    const ZipEntry& entry = reader->entries()[0];
    EXPECT_EQ(entry.name, "-");
    EXPECT_EQ(entry.uncompressedSize, 2u);
    EXPECT_EQ(testing::crcOf(readEntry(*reader, entry, 4096)), 0xddeaa107u);
}

}  // namespace
}  // namespace ulmor::package
