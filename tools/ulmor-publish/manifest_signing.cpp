/*
 * Describes files as artifacts and turns a manifest into a signed envelope that has already passed
 * the updater's own verification. Whether the manifest is valid at the present time is a separate
 * question, which checkValidNow answers from this machine's clock.
 */
#include "tools/ulmor-publish/manifest_signing.h"

#include <chrono>

#include "base/stream.h"
#include "crypto/hashing_reader.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/manifest_encoding.h"
#include "updater/verify.h"

namespace ulmor::publish {

Result<updater::Artifact> describeArtifact(std::string_view path, std::string_view file) {
    auto in = platform::File::openRead(file);
    if (!in) return fail(in.error());
    auto hash = crypto::Sha256::create();
    if (!hash) return fail(hash.error());
    platform::FileReader reader(*in);
    crypto::HashingReader hashing(reader, *std::move(hash));
    std::string buffer(std::size_t{256} * 1024, '\0');
    // The bytes read are thrown away: reading through HashingReader is what feeds the hash and the
    // count, so the loop has to run until a read returns 0.
    for (;;) {
        auto n = hashing.read(buffer.data(), buffer.size());
        if (!n) return fail(n.error());
        if (*n == 0) break;
    }
    return updater::Artifact{std::string(path), static_cast<std::int64_t>(hashing.count()), hashing.finishHex()};
}

Status checkValidNow(const updater::Manifest& manifest) {
    const updater::Time now = currentTime();
    const std::string clock = " (this machine's clock says " + updater::formatRfc3339(now) + ")";
    // A manifest is valid from IssuedAt on and up to, but not including, ExpiresAt.
    if (now >= manifest.ExpiresAt) {
        return fail("the new manifest expired at " + updater::formatRfc3339(manifest.ExpiresAt) + clock);
    }
    if (now < manifest.IssuedAt) {
        return fail("the new manifest is not valid before " + updater::formatRfc3339(manifest.IssuedAt) + clock);
    }
    return {};
}

Result<std::string> signManifest(const updater::Manifest& manifest, const SigningKey& key) {
    // The content rules first: verification would report a bad channel as
    // a wrong call ("explicit clock and channel required"), the rules say
    // "invalid channel".
    if (auto valid = manifest.Validate(manifest.IssuedAt); !valid) return fail(valid.error());
    const std::string payload = encodeManifest(manifest);
    auto signature = key.sign(payload);
    if (!signature) return fail(signature.error());
    std::string envelope = encodeEnvelope(payload, *signature);

    // The set holds just the signing key, under the ID the manifest names, so this proves the
    // envelope fits that key, not that launchers trust it. The time is the manifest's own
    // IssuedAt, so the result doesn't depend on this machine's clock.
    const updater::TrustKeys keys = {{manifest.KeyID, key.publicKey()}};
    MemoryReader bytes(envelope);
    if (auto verified = updater::Verify(bytes, keys, manifest.Channel, manifest.IssuedAt); !verified) {
        return fail(verified.error());
    }
    return envelope;
}

}  // namespace ulmor::publish
