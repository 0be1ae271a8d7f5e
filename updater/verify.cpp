#include "updater/verify.h"

#include <array>
#include <span>
#include <vector>

#include "crypto/ed25519.h"
#include "updater/bounded_read.h"
#include "updater/json_decode.h"
#include "updater/strict_object.h"

namespace ulmor::updater {

namespace {

using strict_detail::RawMember;

constexpr std::string_view kPayload = "payload";
constexpr std::string_view kSignature = "signature";
constexpr std::string_view kArtifacts = "artifacts";

// An object's members, each bound by name to where its value goes. The name
// list that the strict test checks against is made from the same rows, so
// the index it hands back for a member always selects that member's own
// binding: reordering or adding rows cannot pair a value with another
// member's destination.
template <std::size_t N>
struct Bindings {
    std::array<json::Field, N> fields;
    std::array<std::string_view, N> names{};

    explicit Bindings(const std::array<json::Field, N>& rows) noexcept : fields(rows) {
        for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
    }
    // The index of a bound name; N when there is none.
    [[nodiscard]] std::size_t indexOf(std::string_view name) const noexcept {
        std::size_t i = 0;
        while (i < N && names[i] != name) ++i;
        return i;
    }
};

auto envelopeBindings(Envelope& e) {
    return Bindings(std::array{json::text("schema", e.Schema), json::bytes(kPayload, e.Payload),
                               json::bytes(kSignature, e.Signature)});
}

// The artifact list has no binding of its own: its entries were cut out by
// the strict test and are decoded one by one.
auto manifestBindings(Manifest& m) {
    return Bindings(std::array{json::text("schema", m.Schema), json::text("channel", m.Channel),
                               json::text("version", m.Version), json::dateTime("issued_at", m.IssuedAt),
                               json::dateTime("expires_at", m.ExpiresAt), json::text("key_id", m.KeyID),
                               json::Field{kArtifacts, nullptr, nullptr}});
}

auto artifactBindings(Artifact& a) {
    return Bindings(
        std::array{json::text("path", a.Path), json::integer("size", a.Size), json::text("sha256", a.SHA256)});
}

bool isString(std::string_view raw) noexcept { return !raw.empty() && raw.front() == '"'; }

std::string_view rawOf(const std::vector<RawMember>& members, std::size_t name) noexcept {
    for (const RawMember& m : members) {
        if (m.name == name) return m.raw;
    }
    return {};
}

// Decodes members found by the strict test through the bindings their
// indices came from, in input order.
Status decodeMembers(std::span<const RawMember> members, std::span<const json::Field> fields) {
    for (const RawMember& member : members) {
        if (auto st = json::decodeValue(member.raw, fields[member.name]); !st) return st;
    }
    return {};
}

}  // namespace

// The typed decoding runs on the raw member texts that the
// strict tests have already cut out, member by member in input order, with
// the lenient decoder's bindings. Since each listed member is there exactly
// once under its exact name, this is the same as decoding the whole text
// again (same values, same first error), without scanning it once more.
Result<Manifest> parsePayload(std::string_view payload, Time now) {
    if (payload.size() > kPayloadByteLimit) return fail("payload exceeds byte limit");
    Manifest m;
    const Bindings manifest = manifestBindings(m);
    const std::size_t artifactsIndex = manifest.indexOf(kArtifacts);
    std::vector<RawMember> top;
    top.reserve(manifest.names.size());
    // The strict test reads the artifact list in full anyway; it hands back
    // the elements' raw texts on the way.
    std::vector<std::string_view> entries;
    entries.reserve(kArtifactCountLimit + 1);
    if (auto st = strict_detail::strictMembers(payload, manifest.names, top, false, artifactsIndex, &entries); !st) {
        return std::unexpected(st.error());
    }
    // Decoding the list: a value that is not an array fails with the
    // decoder's error; an array has just been read whole.
    const std::string_view artifacts = rawOf(top, artifactsIndex);
    if (artifacts.front() != '[') {
        auto notArray = json::rawElements(artifacts);
        return std::unexpected(notArray ? Error("expected an array") : notArray.error());
    }
    if (entries.empty() || entries.size() > kArtifactCountLimit) return fail("invalid artifact count");

    // Every entry passes the strict test before any value is decoded; entry
    // i's members are entryMembers[entryEnds[i - 1], entryEnds[i]).
    Artifact unbound;  // for the names alone
    const auto artifactNames = artifactBindings(unbound).names;
    std::vector<RawMember> entryMembers;
    entryMembers.reserve(entries.size() * artifactNames.size());
    std::vector<std::size_t> entryEnds;
    entryEnds.reserve(entries.size());
    for (const std::string_view entry : entries) {
        // The payload passed the UTF-8 test, and an entry is cut from it at
        // value boundaries.
        if (auto st = strict_detail::strictMembers(entry, artifactNames, entryMembers, true); !st) {
            return std::unexpected(st.error());
        }
        entryEnds.push_back(entryMembers.size());
    }

    m.Artifacts.resize(entries.size());
    for (const RawMember& member : top) {
        if (member.name != artifactsIndex) {
            if (auto st = json::decodeValue(member.raw, manifest.fields[member.name]); !st) {
                return std::unexpected(st.error());
            }
            continue;
        }
        const std::span<const RawMember> all(entryMembers);
        std::size_t begin = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Bindings artifact = artifactBindings(m.Artifacts[i]);
            if (auto st = decodeMembers(all.subspan(begin, entryEnds[i] - begin), artifact.fields); !st) {
                return std::unexpected(st.error());
            }
            begin = entryEnds[i];
        }
    }
    if (auto valid = m.Validate(now); !valid) return std::unexpected(valid.error());
    return m;
}

Result<Manifest> Verify(Reader& stream, const TrustKeys& keys, std::string_view channel, Time now) {
    if (now.isZero() || (channel != "development" && channel != "stable")) {
        return fail("explicit clock and channel required");
    }
    auto bytes = ReadBounded(stream, kEnvelopeByteLimit);
    if (!bytes) return std::unexpected(bytes.error());

    Envelope envelope;
    const Bindings bindings = envelopeBindings(envelope);
    std::vector<RawMember> members;
    members.reserve(bindings.names.size());
    if (auto st = strict_detail::strictMembers(*bytes, bindings.names, members); !st) {
        return std::unexpected(st.error());
    }
    if (!isString(rawOf(members, bindings.indexOf(kPayload))) ||
        !isString(rawOf(members, bindings.indexOf(kSignature)))) {
        return fail("payload and signature must be base64 strings");
    }
    if (auto st = decodeMembers(members, bindings.fields); !st) return std::unexpected(st.error());
    members.clear();
    bytes->clear();
    bytes->shrink_to_fit();
    if (envelope.Schema != kManifestSchema || envelope.Signature.size() != 64) {
        return fail("invalid envelope schema or signature length");
    }

    auto manifest = parsePayload(envelope.Payload, now);
    if (!manifest) return std::unexpected(manifest.error());
    if (manifest->Channel != channel) return fail("wrong manifest channel");

    const auto key = keys.find(manifest->KeyID);
    if (key == keys.end() || key->second.size() != 32) return fail("untrusted key or invalid signature");
    auto valid = crypto::verifyEd25519(key->second, envelope.Payload, envelope.Signature);
    if (!valid) return std::unexpected(valid.error());
    if (!*valid) return fail("untrusted key or invalid signature");
    return manifest;
}

}  // namespace ulmor::updater
