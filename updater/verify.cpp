#include "updater/verify.h"

#include "updater/bounded_read.h"
#include "updater/ed25519.h"
#include "updater/json_decode.h"
#include "updater/strict_object.h"

namespace ulmor::updater {

namespace {

Status decodeArtifact(json::Reader& reader, Artifact& a) {
    return json::decodeObject(reader, {
                                          json::text("path", a.Path),
                                          json::integer("size", a.Size),
                                          json::text("sha256", a.SHA256),
                                      });
}

bool isString(const std::string& raw) noexcept { return !raw.empty() && raw.front() == '"'; }

}  // namespace

Result<Manifest> parsePayload(std::string_view payload, Time now) {
    if (payload.size() > kPayloadByteLimit) return fail("payload exceeds byte limit");
    auto members =
        strictObject(payload, {"schema", "channel", "version", "issued_at", "expires_at", "key_id", "artifacts"});
    if (!members) return std::unexpected(members.error());

    auto entries = json::rawElements(members->at("artifacts"));
    if (!entries) return std::unexpected(entries.error());
    if (entries->empty() || entries->size() > kArtifactCountLimit) return fail("invalid artifact count");
    for (const std::string_view entry : *entries) {
        if (auto strict = strictObject(entry, {"path", "size", "sha256"}); !strict) {
            return std::unexpected(strict.error());
        }
    }

    Manifest m;
    auto decoded = json::decode(payload, {
                                             json::text("schema", m.Schema),
                                             json::text("channel", m.Channel),
                                             json::text("version", m.Version),
                                             json::dateTime("issued_at", m.IssuedAt),
                                             json::dateTime("expires_at", m.ExpiresAt),
                                             json::text("key_id", m.KeyID),
                                             json::list<decodeArtifact>("artifacts", m.Artifacts),
                                         });
    if (!decoded) return std::unexpected(decoded.error());
    if (auto valid = m.Validate(now); !valid) return std::unexpected(valid.error());
    return m;
}

Result<Manifest> Verify(Reader& stream, const TrustKeys& keys, std::string_view channel, Time now) {
    if (now.isZero() || (channel != "development" && channel != "stable")) {
        return fail("explicit clock and channel required");
    }
    auto bytes = ReadBounded(stream, kEnvelopeByteLimit);
    if (!bytes) return std::unexpected(bytes.error());

    auto members = strictObject(*bytes, {"schema", "payload", "signature"});
    if (!members) return std::unexpected(members.error());
    if (!isString(members->at("payload")) || !isString(members->at("signature"))) {
        return fail("payload and signature must be base64 strings");
    }

    Envelope envelope;
    auto decoded = json::decode(*bytes, {
                                            json::text("schema", envelope.Schema),
                                            json::bytes("payload", envelope.Payload),
                                            json::bytes("signature", envelope.Signature),
                                        });
    if (!decoded) return std::unexpected(decoded.error());
    members = Result<MemberMap>();  // the raw copies are no longer needed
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
    auto valid = verifyEd25519(key->second, envelope.Payload, envelope.Signature);
    if (!valid) return std::unexpected(valid.error());
    if (!*valid) return fail("untrusted key or invalid signature");
    return manifest;
}

}  // namespace ulmor::updater
