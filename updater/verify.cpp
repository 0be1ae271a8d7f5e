#include "updater/verify.h"

#include "crypto/ed25519.h"
#include "updater/bounded_read.h"
#include "updater/json_decode.h"
#include "updater/strict_object.h"

namespace ulmor::updater {

namespace {

using strict_detail::RawMember;

constexpr std::string_view kEnvelopeNames[] = {"schema", "payload", "signature"};
constexpr std::string_view kManifestNames[] = {"schema",     "channel", "version",  "issued_at",
                                               "expires_at", "key_id",  "artifacts"};
constexpr std::size_t kArtifactsMember = 6;
constexpr std::string_view kArtifactNames[] = {"path", "size", "sha256"};

bool isString(std::string_view raw) noexcept { return !raw.empty() && raw.front() == '"'; }

std::string_view rawOf(const std::vector<RawMember>& members, std::size_t name) noexcept {
    for (const RawMember& m : members) {
        if (m.name == name) return m.raw;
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
    std::vector<RawMember> top;
    top.reserve(std::size(kManifestNames));
    // The strict test reads the artifact list in full anyway; it hands back
    // the elements' raw texts on the way.
    std::vector<std::string_view> list;
    list.reserve(kArtifactCountLimit + 1);
    if (auto st = strict_detail::strictMembers(payload, kManifestNames, top, false, kArtifactsMember, &list); !st) {
        return std::unexpected(st.error());
    }
    // Decoding the list: a value that is not an array fails with the
    // decoder's error; an array has just been read whole.
    const std::string_view artifacts = rawOf(top, kArtifactsMember);
    if (artifacts.front() != '[') {
        auto notArray = json::rawElements(artifacts);
        return std::unexpected(notArray ? Error("expected an array") : notArray.error());
    }
    const std::vector<std::string_view>* entries = &list;
    if (entries->empty() || entries->size() > kArtifactCountLimit) return fail("invalid artifact count");
    std::vector<RawMember> entryMembers;
    entryMembers.reserve(entries->size() * std::size(kArtifactNames));
    for (const std::string_view entry : *entries) {
        // The payload passed the UTF-8 test, and an entry is cut from it at
        // value boundaries.
        if (auto st = strict_detail::strictMembers(entry, kArtifactNames, entryMembers, true); !st) {
            return std::unexpected(st.error());
        }
    }

    Manifest m;
    m.Artifacts.resize(entries->size());
    const json::Field fields[] = {
        json::text("schema", m.Schema),
        json::text("channel", m.Channel),
        json::text("version", m.Version),
        json::dateTime("issued_at", m.IssuedAt),
        json::dateTime("expires_at", m.ExpiresAt),
        json::text("key_id", m.KeyID),
    };
    for (const RawMember& member : top) {
        if (member.name != kArtifactsMember) {
            if (auto st = json::decodeValue(member.raw, fields[member.name]); !st) return std::unexpected(st.error());
            continue;
        }
        for (std::size_t i = 0; i < entries->size(); ++i) {
            Artifact& a = m.Artifacts[i];
            const json::Field artifactFields[] = {json::text("path", a.Path), json::integer("size", a.Size),
                                                  json::text("sha256", a.SHA256)};
            for (std::size_t k = 0; k < std::size(kArtifactNames); ++k) {
                const RawMember& e = entryMembers[i * std::size(kArtifactNames) + k];
                if (auto st = json::decodeValue(e.raw, artifactFields[e.name]); !st) return std::unexpected(st.error());
            }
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

    std::vector<RawMember> members;
    members.reserve(std::size(kEnvelopeNames));
    if (auto st = strict_detail::strictMembers(*bytes, kEnvelopeNames, members); !st) {
        return std::unexpected(st.error());
    }
    if (!isString(rawOf(members, 1)) || !isString(rawOf(members, 2))) {
        return fail("payload and signature must be base64 strings");
    }

    Envelope envelope;
    const json::Field fields[] = {json::text("schema", envelope.Schema), json::bytes("payload", envelope.Payload),
                                  json::bytes("signature", envelope.Signature)};
    for (const RawMember& member : members) {
        if (auto st = json::decodeValue(member.raw, fields[member.name]); !st) return std::unexpected(st.error());
    }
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
