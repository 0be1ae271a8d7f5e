/*
 * Produces repeatable keys, signatures and signed update documents for tests. A manifest becomes
 * payload JSON, the payload's bytes are signed with the fixed key, and both go base64-encoded into
 * an envelope. A failure in hex decoding, key derivation or signing ends the whole process, so
 * callers get plain values instead of results to check.
 */
#include "tests/support/signing.h"

#include <cstdio>
#include <cstdlib>

#include "base/base64.h"
#include "base/hex.h"
#include "crypto/ed25519_sign.h"
#include "updater/json_writer.h"

namespace ulmor::updater::testing {

namespace {

// Never returns, which lets each caller dereference its result right after the failure check.
[[noreturn]] void die(const Error& e) {
    std::fprintf(stderr, "test signing: %s\n", e.text().c_str());
    std::abort();
}

}  // namespace

std::string unhex(std::string_view hex) {
    auto bytes = fromHex(hex);
    if (!bytes) die(Error("not hexadecimal: " + std::string(hex)));
    return *std::move(bytes);
}

SigningKey keyFromSeed(std::string_view seed) {
    auto key = crypto::ed25519PublicKey(seed);
    if (!key) die(key.error());
    return {std::string(seed), *key};
}

// Built on first use and kept for the rest of the run, so the returned reference stays valid.
const SigningKey& testKey() {
    static const SigningKey key = [] {
        std::string seed;
        for (int i = 1; i <= 32; ++i) seed += static_cast<char>(i);
        return keyFromSeed(seed);
    }();
    return key;
}

std::string sign(const SigningKey& key, std::string_view message) {
    auto sig = crypto::signEd25519(key.seed, key.publicKey, message);
    if (!sig) die(sig.error());
    return *sig;
}

std::string payloadJson(const Manifest& m) {
    json::Writer w;
    w.beginObject()
        .member("schema", m.Schema)
        .member("channel", m.Channel)
        .member("version", m.Version)
        .member("issued_at", formatRfc3339(m.IssuedAt))
        .member("expires_at", formatRfc3339(m.ExpiresAt))
        .member("key_id", m.KeyID)
        .key("artifacts")
        .beginArray();
    for (const Artifact& a : m.Artifacts) {
        w.beginObject().member("path", a.Path).member("size", a.Size).member("sha256", a.SHA256).endObject();
    }
    w.endArray().endObject();
    return w.take();
}

// Payload and signature are encoded independently, with no check that they match, so a mismatched
// pair can be built too.
std::string envelopeJson(std::string_view payload, std::string_view signature, std::string_view schema) {
    json::Writer w;
    w.beginObject()
        .member("schema", schema)
        .member("payload", encodeBase64(payload))
        .member("signature", encodeBase64(signature))
        .endObject();
    return w.take();
}

// The signature covers the raw payload bytes, not their base64 form.
std::string signedEnvelope(std::string_view payload) { return envelopeJson(payload, sign(testKey(), payload)); }

}  // namespace ulmor::updater::testing
