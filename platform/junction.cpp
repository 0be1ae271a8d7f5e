/*
 * Checks the target of a directory junction and lays out, byte by byte, the buffer that describes
 * an NTFS mount point. mountPointReparseData relies on checkJunctionTarget having accepted the
 * target, and writes its integers low byte first through put16 and put32.
 */
#include "platform/junction.h"

#include <cstdint>

#include "base/utf8.h"

namespace ulmor::platform {

namespace {

constexpr std::size_t kMaxTargetLength = 4000;
constexpr std::uint32_t kMountPointTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
constexpr std::size_t kHeaderLength = 16;             // up to PathBuffer
constexpr std::size_t kMaxReparseData = 16384;        // MAXIMUM_REPARSE_DATA_BUFFER_SIZE

void put16(std::string& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::size_t at, std::uint32_t value) {
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

}  // namespace

Status checkJunctionTarget(std::string_view target, PathStyle style) {
    // For a size below 3 the subtraction wraps to a huge number, so one comparison refuses short
    // and overlong targets, and target[1] is read only when it exists.
    const bool local =
        style == PathStyle::Windows
            // A drive letter's colon; UNC, device and extended-length paths have none there.
            ? target.size() - 3 <= kMaxTargetLength - 3 && target[1] == ':'
            // "//" may name a network path on some systems.
            : !target.empty() && target.size() <= kMaxTargetLength && target[0] == '/' && !target.starts_with("//");
    if (!local) return fail("installation requires a local drive");
    return {};
}

Result<std::string> mountPointReparseData(std::string_view target) {
    const std::u16string print = utf16FromUtf8(target);
    const std::u16string substitute = u"\\??\\" + print;  // the NT object-namespace form
    // Both names are counted with a NUL each. "C:\a" has 4 units and its substitute 8, so units is
    // 14 and the buffer 44 bytes.
    const std::size_t units = substitute.size() + 1 + print.size() + 1;
    if (kHeaderLength + 2 * units > kMaxReparseData) return fail("installation requires a local drive");
    std::string data(kHeaderLength + 2 * units, '\0');
    put32(data, 0, kMountPointTag);
    put16(data, 4, 2 * units + 8);  // ReparseDataLength: everything after its header
    put16(data, 10, 2 * substitute.size());
    // The print name starts behind the substitute name and its NUL; offsets count bytes from the
    // end of the header.
    put16(data, 12, 2 * substitute.size() + 2);
    put16(data, 14, 2 * print.size());
    std::size_t at = kHeaderLength;
    for (const std::u16string* name : {&substitute, &print}) {
        for (char16_t unit : *name) {
            put16(data, at, unit);
            at += 2;
        }
        at += 2;  // its NUL
    }
    return data;
}

}  // namespace ulmor::platform
