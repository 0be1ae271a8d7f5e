// Manifest::Validate (Part 2.3).
#include <string_view>
#include <unordered_map>

#include "updater/artifact_path.h"
#include "updater/manifest.h"
#include "updater/text_forms.h"

namespace ulmor::updater {

namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool validInterval(const Manifest& m, Time now) noexcept {
    if (now.isZero() || m.IssuedAt.isZero() || m.ExpiresAt.isZero()) return false;
    if (!(m.IssuedAt < m.ExpiresAt)) return false;
    if (m.IssuedAt > now) return false;
    return now < m.ExpiresAt;
}

// The collision bookkeeping of one Validate call. The file set, the
// directory set and the prefix map share one table: every key that the
// prefix map holds once an artifact has been judged is either a full path
// (file set) or a directory prefix (directory set), never both, so one
// lookup answers all three questions. Keys and values are views into the
// lower-cased copies below and into the manifest's own paths.
class Collisions {
public:
    explicit Collisions(const std::vector<Artifact>& artifacts) {
        std::size_t total = 0;
        std::size_t segments = 0;
        for (const Artifact& a : artifacts) {
            total += a.Path.size();
            for (const char c : a.Path) segments += c == '/';
            ++segments;
        }
        // Reserved up front: the views into `lowered_` must never move.
        lowered_.reserve(total);
        table_.reserve(segments);
    }

    Status add(std::string_view path) {
        const std::size_t base = lowered_.size();
        for (const char c : path) lowered_ += lower(c);
        const std::string_view key = std::string_view(lowered_).substr(base, path.size());

        if (table_.contains(key)) return fail("duplicate artifact or file/directory conflict");

        std::size_t end = 0;
        for (;;) {
            const std::size_t slash = path.find('/', end);
            const bool last = slash == std::string_view::npos;
            end = last ? path.size() : slash;
            const std::string_view prefix = path.substr(0, end);
            const std::string_view prefixKey = key.substr(0, end);
            auto [it, inserted] = table_.try_emplace(prefixKey, Entry{prefix, last});
            if (!inserted) {
                if (it->second.spelling != prefix) return fail("case-alias path collision");
                // Only a directory prefix can be found again here: the full
                // path's key was absent above.
                if (it->second.isFile) return fail("file/directory conflict");
            }
            if (last) return {};
            ++end;
        }
    }

private:
    struct Entry {
        std::string_view spelling;  // the prefix as it first occurred
        bool isFile;                // in the file set, else in the directory set
    };
    std::string lowered_;
    std::unordered_map<std::string_view, Entry> table_;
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
