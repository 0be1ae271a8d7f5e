/*
 * Writes the operation headers of a delta and rebuilds a file from such a stream. An operation
 * either copies a range of an old source or announces new bytes that follow its header in the
 * stream. read() asks next() for an operation whenever the current one is used up, then draws from
 * copy() or from the stream itself, while admitLength() holds the lengths within the file's size.
 */
#include "package/delta_stream.h"

#include <algorithm>
#include <array>

#include "base/quote.h"

namespace ulmor::package {

namespace {

template <typename T>
void putLittleEndian(std::string& out, T value) {
    // Lowest byte first, whatever the host's order: a 32-bit 0x0102 becomes 02 01 00 00.
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getLittleEndian(std::span<const char> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Fills `out` whole from `stream`; 0 when the stream ended before its first
// byte, else a cut-short header is a fault.
Result<std::size_t> readWhole(Reader& stream, std::span<char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // A read may give fewer bytes than asked, so only a zero counts as the end.
        auto n = stream.read(out.data() + filled, out.size() - filled);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        filled += *n;
    }
    if (filled != 0 && filled != out.size()) return fail("delta: operation cut short");
    return filled;
}

}  // namespace

void appendDeltaCopy(std::string& out, std::uint32_t source, std::uint64_t offset, std::uint64_t length) {
    out.push_back(kDeltaCopy);
    putLittleEndian(out, source);
    putLittleEndian(out, offset);
    putLittleEndian(out, length);
}

void appendDeltaNew(std::string& out, std::uint64_t length) {
    out.push_back(kDeltaNew);
    putLittleEndian(out, length);
}

Status DeltaReader::admitLength(std::uint64_t length) {
    if (length == 0) return fail("delta: empty operation");
    // Compared by subtraction because produced_ + length could wrap. With size_ 100 and produced_
    // 90, a length of 10 passes and 11 fails.
    if (length > size_ - produced_) return fail("delta: runs past the file's size");
    produced_ += length;
    remaining_ = length;
    return {};
}

Status DeltaReader::startCopy(std::span<const char, kDeltaCopySize - 1> header) {
    const std::uint64_t source = getLittleEndian(header.subspan(0, 4));
    const std::uint64_t offset = getLittleEndian(header.subspan(4, 8));
    const std::uint64_t length = getLittleEndian(header.subspan(12, 8));
    if (source >= sources_.size()) return fail("delta: no old source " + std::to_string(source));
    const DeltaSource& old = sources_[source];
    // The offset is tested first, so the subtraction cannot wrap.
    if (offset > old.size || length > old.size - offset) {
        return fail("delta: range past the end of " + quote(old.name));
    }
    source_ = static_cast<std::size_t>(source);
    offset_ = offset;
    return admitLength(length);
}

Result<bool> DeltaReader::next() {
    std::array<char, kDeltaCopySize> header{};
    auto kind = readWhole(stream_, std::span(header).first(1));
    if (!kind) return fail(kind.error());
    if (*kind == 0) return false;
    kind_ = header[0];
    const std::size_t rest = kind_ == kDeltaCopy ? kDeltaCopySize - 1 : kDeltaNewSize - 1;
    if (kind_ != kDeltaCopy && kind_ != kDeltaNew) return fail("delta: unknown operation");
    auto body = readWhole(stream_, std::span(header).subspan(1, rest));
    if (!body) return fail(body.error());
    // An end before the first byte is clean only ahead of a kind byte; here the operation has
    // already begun.
    if (*body == 0) return fail("delta: operation cut short");
    if (kind_ == kDeltaNew) {
        if (auto st = admitLength(getLittleEndian(std::span(header).subspan(1, 8))); !st) return fail(st.error());
        return true;
    }
    if (auto st = startCopy(std::span(header).subspan<1, kDeltaCopySize - 1>()); !st) return fail(st.error());
    return true;
}

Result<std::size_t> DeltaReader::copy(char* data, std::size_t size) {
    if (openSource_ != source_) {
        // Cleared before opening, so that after a failed open the next call tries again instead of
        // reading a stale file_. Copies in a row from one source share the open file.
        openSource_ = SIZE_MAX;
        auto opened = open_(source_);
        if (!opened) return fail(opened.error());
        file_ = *std::move(opened);
        openSource_ = source_;
    }
    auto n = file_.readAt(offset_, data, size);
    if (!n) return fail(n.error());
    // startCopy() held the range within the listed size, so an early end means the file is now
    // shorter.
    if (*n == 0) return fail("old file " + quote(sources_[source_].name) + " has changed");
    offset_ += *n;
    return n;
}

// Fills as much of `data` as the operations give, so that small
// operations still make large writes. A fault after some bytes is held
// back until those are taken: what came before the faulty operation is
// produced, nothing of it.
Result<std::size_t> DeltaReader::read(char* data, std::size_t size) {
    if (fault_) return fail(*fault_);
    std::size_t filled = 0;
    const auto stop = [&](const Error& error) -> Result<std::size_t> {
        if (filled == 0) return fail(error);
        fault_ = error;
        return filled;
    };
    while (filled < size) {
        if (remaining_ == 0) {
            auto more = next();
            if (!more) return stop(more.error());
            if (!*more) break;
        }
        // The minimum is taken in 64 bits before narrowing, and it stops at the operation's end so
        // that the next header is not read as data.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - filled, remaining_));
        auto n = kind_ == kDeltaCopy ? copy(data + filled, wanted) : stream_.read(data + filled, wanted);
        if (!n) return stop(n.error());
        // copy() reports its own early end as an error, so a zero here comes from the delta
        // stream.
        if (*n == 0) return stop(Error("delta: new bytes cut short"));
        remaining_ -= *n;
        filled += *n;
    }
    return filled;
}

}  // namespace ulmor::package
