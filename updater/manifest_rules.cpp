// Manifest::Validate.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "updater/artifact_path.h"
#include "updater/manifest.h"
#include "updater/text_forms.h"

namespace ulmor::updater {

namespace {

bool validInterval(const Manifest& m, Time now) noexcept {
    if (now.isZero() || m.IssuedAt.isZero() || m.ExpiresAt.isZero()) return false;
    if (!(m.IssuedAt < m.ExpiresAt)) return false;
    if (m.IssuedAt > now) return false;
    return now < m.ExpiresAt;
}

// Eight ASCII bytes with the letters A-Z lower-cased (the paths here have
// passed ValidatePath and hold ASCII only).
std::uint64_t lowerWord(std::uint64_t w) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t aboveZ = w + kOnes * (0x7F - 'Z');  // high bit: byte > 'Z'
    const std::uint64_t fromA = w + kOnes * (0x80 - 'A');   // high bit: byte >= 'A'
    const std::uint64_t upper = (fromA & ~aboveZ) & kHigh;
    return w | (upper >> 2);
}

std::uint64_t loadPartial(const char* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
}

// A hash of the lower-cased text, eight bytes a step.
std::uint64_t foldedHash(std::string_view s) noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
    std::size_t i = 0;
    auto mix = [&](std::uint64_t w) {
        h ^= w;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    };
    for (; i + 8 <= s.size(); i += 8) mix(lowerWord(loadPartial(s.data() + i, 8)));
    if (i < s.size()) mix(lowerWord(loadPartial(s.data() + i, s.size() - i)));
    return h;
}

bool equalFolded(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        if (lowerWord(loadPartial(a.data() + i, 8)) != lowerWord(loadPartial(b.data() + i, 8))) return false;
    }
    return i == a.size() ||
           lowerWord(loadPartial(a.data() + i, a.size() - i)) == lowerWord(loadPartial(b.data() + i, a.size() - i));
}

// The collision bookkeeping of one Validate call. The file set, the
// directory set and the prefix map share one table: every key that the
// prefix map holds once an artifact has been judged is either a full path
// (file set) or a directory prefix (directory set), never both, so one
// lookup answers all three questions. A key is a prefix compared without
// regard to letter case; the table keeps the spelling in which it first
// occurred (a view into the manifest's own paths), and lower-cased copies
// are never made.
class Collisions {
public:
    explicit Collisions(const std::vector<Artifact>& artifacts) {
        std::size_t segments = 0;
        for (const Artifact& a : artifacts) {
            for (const char c : a.Path) segments += c == '/';
            ++segments;
        }
        table_.reserve(segments);
    }

    Status add(std::string_view path) {
        // Directory prefixes spelled byte for byte as in the previous path
        // were judged with it: they are in the table as directories in this
        // very spelling (else that path would have failed), so their checks
        // pass and their hashes carry over. Sorted manifests mostly add only
        // the file name.
        std::size_t common = 0;
        while (common < path.size() && common < prev_.size() && path[common] == prev_[common]) ++common;
        std::size_t shared = 0;  // leading directory prefixes known from prev_
        while (shared < prevEnds_.size() && prevEnds_[shared] < common && prevEnds_[shared] < path.size() &&
               path[prevEnds_[shared]] == '/') {
            ++shared;
        }
        ends_.assign(prevEnds_.begin(), prevEnds_.begin() + static_cast<std::ptrdiff_t>(shared));
        hashes_.assign(prevHashes_.begin(), prevHashes_.begin() + static_cast<std::ptrdiff_t>(shared));

        // The hash of each prefix combines the previous prefix's hash with
        // that of its last segment, so hashing a path costs O(its length).
        std::uint64_t hash = hashes_.empty() ? 0 : hashes_.back();
        for (std::size_t from = ends_.empty() ? 0 : ends_.back() + 1;;) {
            const std::size_t slash = path.find('/', from);
            const std::size_t to = slash == std::string_view::npos ? path.size() : slash;
            hash = combine(hash, foldedHash(path.substr(from, to - from)));
            ends_.push_back(to);
            hashes_.push_back(hash);
            if (to == path.size()) break;
            from = to + 1;
        }
        if (table_.contains(Key{path, hash})) return fail("duplicate artifact or file/directory conflict");

        for (std::size_t k = shared; k < ends_.size(); ++k) {
            const bool last = k + 1 == ends_.size();
            const std::string_view prefix = path.substr(0, ends_[k]);
            auto [it, inserted] = table_.try_emplace(Key{prefix, hashes_[k]}, last);
            if (!inserted) {
                if (it->first.text != prefix) return fail("case-alias path collision");
                // Only a directory prefix can be found again here: the full
                // path's key was absent above.
                if (it->second) return fail("file/directory conflict");
            }
        }
        // Remember this path's directory prefixes (not the path itself).
        prev_ = path;
        ends_.pop_back();
        hashes_.pop_back();
        std::swap(prevEnds_, ends_);
        std::swap(prevHashes_, hashes_);
        return {};
    }

private:
    static std::uint64_t combine(std::uint64_t seed, std::uint64_t value) noexcept {
        // boost::hash_combine's mixing, widened to 64 bits.
        return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4));
    }

    struct Key {
        std::string_view text;  // the spelling of its first occurrence
        std::uint64_t hash;     // of the lower-cased text
        bool operator==(const Key& other) const noexcept { return equalFolded(text, other.text); }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept { return static_cast<std::size_t>(k.hash); }
    };
    std::vector<std::size_t> ends_;
    std::vector<std::uint64_t> hashes_;
    std::string_view prev_;  // the previous path, which passed
    std::vector<std::size_t> prevEnds_;
    std::vector<std::uint64_t> prevHashes_;
    // Key -> in the file set (true) or the directory set (false).
    std::unordered_map<Key, bool, KeyHash> table_;
};

}  // namespace

Status Manifest::Validate(Time now) const {
    if (Schema != kManifestSchema) return fail("unsupported manifest schema");
    if (Channel != "development" && Channel != "stable") return fail("invalid channel");
    if (Version.size() > kVersionLengthLimit || !isVersionText(Version)) return fail("invalid version");
    if (!isKeyID(KeyID)) return fail("invalid key ID");
    if (!validInterval(*this, now)) return fail("invalid validity interval or expired/future manifest");
    if (Artifacts.empty() || Artifacts.size() > kArtifactCountLimit) return fail("invalid artifact count");

    constexpr auto kLimit = static_cast<std::uint64_t>(kArtifactSizeLimit);
    std::uint64_t total = 0;
    Collisions seen(Artifacts);
    for (const Artifact& a : Artifacts) {
        if (auto st = ValidatePath(a.Path); !st) return st;
        if (static_cast<std::uint64_t>(a.Size) > kLimit || !isDigestText(a.SHA256)) {
            return fail("invalid artifact size or SHA-256");
        }
        total += static_cast<std::uint64_t>(a.Size);
        if (total > kLimit) return fail("total artifact size exceeds limit");
        if (auto st = seen.add(a.Path); !st) return st;
    }
    return {};
}

}  // namespace ulmor::updater
