/*
 * Turns a new file into a stream of copies from old files and runs of new bytes. BlockIndex::build
 * reads the sources in order and keeps one entry for each distinct block in a hash table behind a
 * bit filter. encodeDelta slides a Window over the new file, asks findBlock at each position and
 * passes the outcome to a DeltaWriter: a match moves the window a whole block, a miss one byte.
 * The writer holds either an open copy or a run of new bytes, never both, so operations leave in
 * file order. Its finish() has to be called last, as it writes what is still held.
 */
#include "tools/ulmor-publish/delta_encode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "crypto/sha256.h"

namespace ulmor::publish {

namespace {

constexpr std::size_t kBlock = kDeltaBlockSize;
// Reads of the old and the new files; a multiple of the block.
constexpr std::size_t kChunk = std::size_t{4} << 20;
// New bytes are written out in operations of at most this many.
constexpr std::size_t kMaxNewRun = std::size_t{1} << 20;

// The rolling checksum: the block's bytes as a polynomial in kMultiplier,
// modulo 2^64, so one step drops the oldest byte and takes the next.
constexpr std::uint64_t kMultiplier = 0x100000001b3ULL;
// kMultiplier to the power kBlock - 1: the weight weakOf leaves on a block's first byte, which is
// multiplied once for each of the 8191 bytes after it.
constexpr std::uint64_t kOldestWeight = [] {
    std::uint64_t weight = 1;
    for (std::size_t i = 1; i < kBlock; ++i) weight *= kMultiplier;
    return weight;
}();

// The cast to unsigned char matters where char is signed; roll casts the same way, or rolled and
// fresh checksums would differ.
std::uint64_t weakOf(const char* block) {
    std::uint64_t weak = 0;
    for (std::size_t i = 0; i < kBlock; ++i) weak = weak * kMultiplier + static_cast<unsigned char>(block[i]);
    return weak;
}

// Gives what weakOf would give one byte further on. For a block of two bytes a, b and multiplier
// M, weak is a*M + b; taking off a*M and multiplying leaves b*M, and adding c gives b*M + c.
// Unsigned wraparound keeps this exact modulo 2^64.
std::uint64_t roll(std::uint64_t weak, char oldest, char next) {
    return (weak - kOldestWeight * static_cast<unsigned char>(oldest)) * kMultiplier + static_cast<unsigned char>(next);
}

// One hash object serves block after block, so this relies on finish() leaving it ready for new
// input.
std::array<std::uint8_t, 16> strongOf(crypto::Sha256& hash, const char* block) {
    hash.update({block, kBlock});
    const crypto::Sha256Digest digest = hash.finish();
    std::array<std::uint8_t, 16> strong{};
    std::copy_n(digest.begin(), strong.size(), strong.begin());
    return strong;
}

// Repeats short reads until `size` bytes are there; a smaller result therefore means the end of
// the file.
Result<std::size_t> readFull(platform::File& file, std::uint64_t offset, char* data, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        auto n = file.readAt(offset + filled, data + filled, size - filled);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        filled += *n;
    }
    return filled;
}

// The delta stream as it is written: copies that continue one another
// merged into one, new bytes gathered into runs.
class DeltaWriter {
public:
    explicit DeltaWriter(platform::File& out) : out_(out) { new_.reserve(kMaxNewRun); }

    Status copy(std::uint32_t source, std::uint64_t offset, std::uint64_t length) {
        // New bytes gathered so far precede this copy in the file, so they go out first. When a
        // copy is still open there are none, and the merge below stays possible.
        if (auto st = flushNew(); !st) return st;
        counts_.copied += length;
        // Blocks 3 and 4 of one source merge: 24576 + 8192 is 32768, the offset of block 4, so one
        // copy of 16384 bytes results.
        if (copy_ && copy_->source == source && copy_->offset + copy_->length == offset) {
            copy_->length += length;
            return {};
        }
        if (auto st = flushCopy(); !st) return st;
        copy_ = Copy{source, offset, length};
        return {};
    }
    Status add(std::string_view bytes) {
        if (auto st = flushCopy(); !st) return st;
        counts_.added += bytes.size();
        while (!bytes.empty()) {
            // At least 1, because a full run is flushed as soon as it fills; the loop therefore
            // always moves on.
            const std::size_t n = std::min(bytes.size(), kMaxNewRun - new_.size());
            new_.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (new_.size() == kMaxNewRun) {
                if (auto st = flushNew(); !st) return st;
            }
        }
        return {};
    }
    // The step of every byte no block matched: kept cheap.
    Status addByte(char byte) {
        // An open copy has to be flushed first, and the byte that fills a run has to flush it;
        // add() does both.
        if (copy_ || new_.size() + 1 >= kMaxNewRun) return add({&byte, 1});
        new_.push_back(byte);
        ++counts_.added;
        return {};
    }
    Result<DeltaCounts> finish() {
        if (auto st = flushCopy(); !st) return fail(st.error());
        if (auto st = flushNew(); !st) return fail(st.error());
        if (auto st = out_.write(pending_); !st) return fail(st.error());
        return counts_;
    }

private:
    struct Copy {
        std::uint32_t source;
        std::uint64_t offset, length;
    };
    Status flushCopy() {
        if (!copy_) return {};
        package::appendDeltaCopy(pending_, copy_->source, copy_->offset, copy_->length);
        copy_.reset();
        return spill();
    }
    Status flushNew() {
        if (new_.empty()) return {};
        package::appendDeltaNew(pending_, new_.size());
        pending_ += new_;
        new_.clear();
        return spill();
    }
    Status spill() {
        // Gathers small operations into writes of at least kMaxNewRun; finish() writes the
        // remainder.
        if (pending_.size() < kMaxNewRun) return {};
        auto st = out_.write(pending_);
        pending_.clear();
        return st;
    }

    platform::File& out_;
    std::optional<Copy> copy_;
    std::string new_;
    std::string pending_;
    DeltaCounts counts_;
};

// The new file seen through a window of one block that moves along it,
// with the bytes ahead of it read in chunks.
class Window {
public:
    Window(platform::File& file, std::uint64_t size) : file_(file), size_(size) {}

    // Makes `count` bytes from the window's start readable (fewer only at
    // the end of the file); false when the file has fewer left.
    Result<bool> ensure(std::size_t count) {
        if (start_ + count <= length_) return true;
        // The unread tail moves to the front to make room. It may overlap its new place, hence
        // memmove, and pointers from data() or rest() taken earlier no longer show the same bytes.
        std::memmove(buffer_.get(), buffer_.get() + start_, length_ - start_);
        position_ += start_;
        length_ -= start_;
        start_ = 0;
        const std::uint64_t unread = size_ - position_ - length_;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(unread, kCapacity - length_));
        auto n = readFull(file_, position_ + length_, buffer_.get() + length_, want);
        if (!n) return fail(n.error());
        // `want` stays within the size given at construction, so a short read means the file has
        // lost bytes since.
        if (*n != want) return fail("file " + file_.path() + " changed while it was read");
        length_ += *n;
        return start_ + count <= length_;
    }
    [[nodiscard]] const char* data() const noexcept { return buffer_.get() + start_; }
    [[nodiscard]] std::string_view rest() const noexcept { return {data(), length_ - start_}; }
    void advance(std::size_t count) noexcept { start_ += count; }

private:
    // The extra block leaves room for the tail kept by ensure() beside a read of about kChunk, and
    // for the kBlock + 1 bytes encodeDelta asks for.
    static constexpr std::size_t kCapacity = kChunk + kBlock;
    platform::File& file_;
    std::uint64_t size_;
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kCapacity);
    std::uint64_t position_ = 0;  // of buffer_[0] in the file
    std::size_t start_ = 0, length_ = 0;
};

// The old block the window's bytes equal, if any; of several, the one that
// continues the last copy, so that copies merge.
const BlockIndex::Block* findBlock(const BlockIndex& index, std::uint64_t weak, const char* bytes, crypto::Sha256& hash,
                                   std::uint64_t wantedSource, std::uint64_t wantedNumber) {
    const BlockIndex::Block* found = nullptr;
    std::optional<std::array<std::uint8_t, 16>> strong;
    index.forEach(weak, [&](const BlockIndex::Block& block) {
        if (found != nullptr && found->source == wantedSource && found->number == wantedNumber) return;
        // The SHA-256 is worked out at most once a call, and only after a rolling checksum has
        // matched, so most positions of new data cost no hash.
        if (!strong) strong = strongOf(hash, bytes);
        if (block.strong == *strong) found = &block;
    });
    return found;
}

}  // namespace

void BlockIndex::insert(const Block& block) {
    std::size_t slot = slotOf(block.weak);
    // Linear probing: a taken slot passes the search to the next, wrapping at the end by the mask,
    // which needs a power-of-two size. forEach follows the same path and stops at the first empty
    // slot.
    for (; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
        const Block& other = blocks_[slots_[slot] - 1];
        // The block indexed first stands for all with the same bytes, so copies of repeated
        // content point to the earliest source.
        if (other.weak == block.weak && other.strong == block.strong) return;  // the same bytes again
    }
    blocks_.push_back(block);
    // Taken after the push, so the value is the block's position plus 1 and 0 keeps meaning an
    // empty slot.
    slots_[slot] = static_cast<std::uint32_t>(blocks_.size());
    // Has to pick the same bit as mayHold; otherwise blocks in the table would never be found.
    const std::uint64_t bit = mix(block.weak) >> (64 - kFilterBits);
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

Status BlockIndex::indexFile(platform::File& file, std::uint32_t source) {
    auto hash = crypto::Sha256::create();
    if (!hash) return fail(hash.error());
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    std::uint32_t number = 0;
    for (std::uint64_t offset = 0;; offset += kChunk) {
        auto n = readFull(file, offset, buffer.get(), kChunk);
        if (!n) return fail(n.error());
        // A tail shorter than a block is not indexed. Numbers run on across chunks, since a chunk
        // is exactly 512 blocks: the second starts at number 512.
        for (std::size_t at = 0; at + kBlock <= *n; at += kBlock) {
            insert({weakOf(buffer.get() + at), strongOf(*hash, buffer.get() + at), source, number++});
        }
        if (*n < kChunk) return {};
    }
}

Result<BlockIndex> BlockIndex::build(std::span<const std::string> paths,
                                     std::span<const package::DeltaSource> sources) {
    std::uint64_t blocks = 0;
    for (const package::DeltaSource& source : sources) blocks += source.size / kBlock;
    BlockIndex index;
    // Gives more than twice as many slots as blocks, so probing meets an empty one: 1000 blocks
    // give bit_width(2000) = 11, or 2048 slots. The minimum of 1 keeps slotOf from shifting by 64
    // when there are no blocks.
    index.slotBits_ = std::max(1U, static_cast<unsigned>(std::bit_width(blocks * 2)));
    index.slots_.assign(std::size_t{1} << index.slotBits_, 0);
    index.blocks_.reserve(static_cast<std::size_t>(blocks));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto file = platform::File::openRead(paths[i]);
        if (!file) return fail(file.error());
        if (auto st = index.indexFile(*file, static_cast<std::uint32_t>(i)); !st) return fail(st.error());
    }
    return index;
}

Result<DeltaCounts> encodeDelta(const BlockIndex& index, std::string_view path, std::uint64_t size,
                                platform::File& out) {
    auto hash = crypto::Sha256::create();
    if (!hash) return fail(hash.error());
    auto file = platform::File::openRead(path);
    if (!file) return fail(file.error());
    Window window(*file, size);
    DeltaWriter writer(out);
    // No 32-bit source equals this value, so it means that no copy is there to be continued.
    std::uint64_t nextSource = UINT64_MAX, nextNumber = UINT64_MAX;
    auto full = window.ensure(kBlock);
    if (!full) return fail(full.error());
    std::uint64_t weak = *full ? weakOf(window.data()) : 0;
    while (*full) {
        const BlockIndex::Block* block = findBlock(index, weak, window.data(), *hash, nextSource, nextNumber);
        if (block != nullptr) {
            if (auto st = writer.copy(block->source, std::uint64_t{block->number} * kBlock, kBlock); !st) {
                return fail(st.error());
            }
            nextSource = block->source;
            nextNumber = block->number + 1;
            window.advance(kBlock);
            full = window.ensure(kBlock);
            if (!full) return fail(full.error());
            if (*full) weak = weakOf(window.data());
            continue;
        }
        nextSource = nextNumber = UINT64_MAX;
        // Rolling needs the byte just after the window. When there is none, the window is on the
        // file's last block: its first byte is added and the loop ends.
        full = window.ensure(kBlock + 1);
        if (!full) return fail(full.error());
        if (auto st = writer.addByte(window.data()[0]); !st) return fail(st.error());
        if (*full) weak = roll(weak, window.data()[0], window.data()[kBlock]);
        window.advance(1);
    }
    // What is left is shorter than a block. In a file of 10000 bytes without a match the loop adds
    // 1809 bytes, at positions 0 to 1808, and 8191 remain here.
    if (auto st = writer.add(window.rest()); !st) return fail(st.error());
    return writer.finish();
}

}  // namespace ulmor::publish
