// Finding a new file's bytes among the old release's files, at any offset:
// every whole block of the old files is indexed by a rolling checksum and
// a SHA-256 behind it; the new file is scanned a byte at a time with the
// checksum rolled along, so bytes inserted early shift no later match.
// What matches becomes a copy, the rest new bytes (delta_stream.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "package/delta_stream.h"
#include "platform/fs.h"

namespace ulmor::publish {

// The length of an indexed block: small enough that a change costs little
// more than itself, large enough that the index of a 2 GiB release stays a
// few MiB (32 bytes a block).
inline constexpr std::size_t kDeltaBlockSize = 8192;

class BlockIndex {
public:
    // Reads and indexes every source, sources[i] at `paths[i]`.
    [[nodiscard]] static Result<BlockIndex> build(std::span<const std::string> paths,
                                                  std::span<const package::DeltaSource> sources);

    struct Block {
        std::uint64_t weak = 0;
        std::array<std::uint8_t, 16> strong{};  // the first half of the block's SHA-256
        std::uint32_t source = 0;
        std::uint32_t number = 0;  // offset / kDeltaBlockSize
    };

    // Calls `each` with every indexed block whose rolling checksum is `weak`.
    template <typename Each>
    void forEach(std::uint64_t weak, Each each) const {
        if (!mayHold(weak)) return;
        for (std::size_t slot = slotOf(weak); slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
            const Block& block = blocks_[slots_[slot] - 1];
            if (block.weak == weak) each(block);
        }
    }
    [[nodiscard]] bool mayHold(std::uint64_t weak) const noexcept {
        const std::uint64_t bit = mix(weak) >> (64 - kFilterBits);
        return ((filter_[bit / 64] >> (bit % 64)) & 1U) != 0;
    }

private:
    static constexpr unsigned kFilterBits = 24;
    // The rolling checksum's high bits are its best; mixed, all of them are.
    static std::uint64_t mix(std::uint64_t weak) noexcept { return (weak ^ (weak >> 29)) * 0xbf58476d1ce4e5b9ULL; }
    [[nodiscard]] std::size_t slotOf(std::uint64_t weak) const noexcept { return mix(weak) >> (64 - slotBits_); }
    void insert(const Block& block);
    [[nodiscard]] Status indexFile(platform::File& file, std::uint32_t source);

    std::vector<Block> blocks_;
    std::vector<std::uint32_t> slots_;  // block number + 1, 0 for none
    unsigned slotBits_ = 0;
    std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>((std::size_t{1} << kFilterBits) / 64);
};

struct DeltaCounts {
    std::uint64_t copied = 0;  // bytes taken from old files
    std::uint64_t added = 0;   // new bytes
};

// Writes the delta stream of the file at `path` (of `size` bytes) to `out`.
[[nodiscard]] Result<DeltaCounts> encodeDelta(const BlockIndex& index, std::string_view path, std::uint64_t size,
                                              platform::File& out);

}  // namespace ulmor::publish
