/*
 * Checks the updater's manifest verification by comparing the returned manifest or the exact error
 * text. The helpers build a payload from a manifest, wrap and sign it as an envelope and feed it
 * through a reader to Verify, whose result outcome folds into one string. Several cases carry two
 * faults at once, so the expected text also fixes the order of the checks: clock and channel
 * arguments, envelope size and shape, signature length, payload size and shape, content rules,
 * channel match, then key and signature.
 */
#include "updater/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/base64.h"
#include "base/quote.h"
#include "tests/support/manifest.h"
#include "tests/support/readers.h"
#include "tests/support/signing.h"

namespace ulmor::updater {
namespace {

using testing::envelopeJson;
using testing::payloadJson;
using testing::sign;
using testing::signedEnvelope;
using testing::testKey;
using ulmor::testing::EndlessReader;
using ulmor::testing::ScriptedReader;

using ulmor::testing::kDigest;
// Lies inside the test manifests' validity window, which runs from 2024-05-01T00:00:00Z to
// 2024-06-01T00:00:00Z, so a case fails on time only when it moves one of the dates or the clock.
// The result is dereferenced unchecked, so the literal has to stay parseable.
const Time kNow = *parseRfc3339("2024-05-01T12:00:00Z");

// The shared valid manifest with a second artifact, for the rules between
// artifacts.
Manifest validManifest() {
    // The qualified name is needed: an unqualified call would find this function and recurse
    // without end.
    Manifest m = ulmor::testing::validManifest();
    m.Artifacts.push_back({"releases/1.4.0/notes.txt", 0, kDigest});
    return m;
}

TrustKeys defaultKeys() { return {{"ulmor-stable-1", testKey().publicKey}}; }

std::string outcome(const std::string& envelope, std::string_view channel = "stable", Time now = kNow,
                    const TrustKeys& keys = defaultKeys()) {
    ScriptedReader in(envelope, 4096);
    auto got = Verify(in, keys, channel, now);
    return got ? "ok" : got.error().text();
}

// A signed envelope around a payload text.
std::string env(const std::string& payload) { return signedEnvelope(payload); }
// A signed envelope around a manifest after an edit.
std::string envOf(const std::function<void(Manifest&)>& edit) {
    // The edit runs before serialising and signing, so the signature covers the edited text and a
    // failure comes from the rule the edit breaks, not from a stale signature.
    Manifest m = validManifest();
    edit(m);
    return env(payloadJson(m));
}
// Has the length of a real signature but signs nothing. It gets a case past the length check where
// a payload error has to be reported before the signature is verified.
const std::string kSig64 = std::string(64, 's');
std::string b64(std::string_view s) { return encodeBase64(s); }

TEST(Verify, AcceptsAValidManifest) {
    const Manifest m = validManifest();
    ScriptedReader in(env(payloadJson(m)), 1000);
    auto got = Verify(in, defaultKeys(), "stable", kNow);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, m);
    // Development channel too.
    Manifest dev = validManifest();
    dev.Channel = "development";
    ScriptedReader devIn(env(payloadJson(dev)));
    auto devGot = Verify(devIn, defaultKeys(), "development", kNow);
    ASSERT_TRUE(devGot) << devGot.error().text();
    EXPECT_EQ(*devGot, dev);
}

TEST(Verify, EachMemberLandsInItsOwnFieldWhateverTheOrder) {
    // Every object written in the reverse of the record's order, so that a
    // value bound to the wrong member shows as a difference.
    const std::string payload = R"({"artifacts":[)"
                                R"({"sha256":")" +
                                kDigest +
                                R"(","size":1234,"path":"releases/1.4.0/client.zip"},)"
                                R"({"size":0,"path":"releases/1.4.0/notes.txt","sha256":")" +
                                kDigest +
                                R"("}],)"
                                R"("key_id":"ulmor-stable-1","expires_at":"2024-06-01T00:00:00Z",)"
                                R"("issued_at":"2024-05-01T00:00:00Z","version":"1.4.0","channel":"stable",)"
                                R"("schema":"ulmor.update.v1"})";
    // The signature is made over the raw payload bytes, not over their Base64 form or a
    // re-serialised manifest. That is why a reordered payload verifies as long as those same bytes
    // are sent.
    const std::string envelope = R"({"signature":")" + b64(sign(testKey(), payload)) + R"(","payload":")" +
                                 b64(payload) + R"(","schema":"ulmor.update.v1"})";
    ScriptedReader in(envelope);
    auto got = Verify(in, defaultKeys(), "stable", kNow);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, validManifest());
}

TEST(Verify, ClockAndChannelComeFirst) {
    const std::string good = env(payloadJson(validManifest()));
    // The channel argument is matched exactly, so other letter case, a trailing space or an
    // unknown name is refused, and Time() counts as no clock. The envelope itself would pass.
    const std::pair<std::string, Time> cases[] = {
        {"stable", Time()}, {"Stable", kNow},  {"STABLE", kNow},      {"", kNow},
        {"beta", kNow},     {"stable ", kNow}, {"Development", kNow},
    };
    for (const auto& [channel, now] : cases) {
        ScriptedReader in(good);
        auto got = Verify(in, defaultKeys(), channel, now);
        ASSERT_FALSE(got) << channel;
        EXPECT_EQ(got.error().text(), "explicit clock and channel required") << channel;
        EXPECT_EQ(in.calls(), 0u) << "the stream was read";
    }
}

TEST(Verify, EnvelopeByteLimit) {
    EndlessReader endless(' ');
    auto got = Verify(endless, defaultKeys(), "stable", kNow);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "input exceeds byte limit");
    // The limit is 1536000 bytes. One byte more has to be taken to tell an input that ends exactly
    // there from one that goes on, and reading stops at that byte even though this source never
    // ends.
    EXPECT_EQ(endless.taken(), 1536001u);
    // A valid envelope padded with whitespace to exactly the limit passes.
    std::string exact = env(payloadJson(validManifest()));
    // resize cuts as well as pads, so this works because the envelope is shorter than the limit.
    // The spaces follow the closing brace, where whitespace is not trailing data.
    exact.resize(1536000, ' ');
    EXPECT_EQ(outcome(exact), "ok");
    EXPECT_EQ(outcome(exact + " "), "input exceeds byte limit");
    // A read failure passes unchanged.
    ScriptedReader broken(exact.substr(0, 100), 10);
    // The stream fails after a truncated envelope. The reader's own text and kind have to come
    // back, not a JSON error about the cut-off input, so that a caller can tell a transport fault
    // from a bad envelope.
    broken.failWith("connection reset by peer");
    auto failed = Verify(broken, defaultKeys(), "stable", kNow);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "connection reset by peer");
    EXPECT_EQ(failed.error().kind(), ErrorKind::Transport);
}

TEST(Verify, EnvelopeShape) {
    const std::string payload = payloadJson(validManifest());
    const std::string sig = sign(testKey(), payload);
    const std::string p = b64(payload), s = b64(sig);
    const std::string schema = R"("schema":"ulmor.update.v1")";
    // Rows with two faults fix which one is reported. An unknown name wins over its malformed
    // value, a payload of true stops the signature !!! from reaching the Base64 decoder, and a
    // 63-byte signature wins over a payload that is not JSON.
    const std::pair<std::string, std::string> cases[] = {
        // Any member order.
        {R"({"signature":")" + s + R"(","payload":")" + p + R"(",)" + schema + "}", "ok"},
        {" \n{ " + schema + R"( , "payload" : ")" + p + R"(" , "signature" : ")" + s + "\" }\r\n", "ok"},
        // The strict object rules, messages unchanged.
        {"{" + schema + R"(,"payload":")" + p + "\"}", "missing required field"},
        {"{" + schema + R"(,"payload":")" + p + R"(","signature":")" + s + R"(","extra":1})",
         "unknown field \"extra\""},
        {"{" + schema + R"(,"Payload":")" + p + R"(","signature":")" + s + "\"}", "unknown field \"Payload\""},
        {"{" + schema + "," + schema + R"(,"payload":")" + p + R"(","signature":")" + s + "\"}",
         "duplicate field \"schema\""},
        {"{" + schema + R"(,"payload":null,"signature":")" + s + "\"}", "null field \"payload\""},
        {"{" + schema + R"(,"payload":")" + p + R"(","signature":")" + s + "\"} {}", "trailing JSON data"},
        {"{" + schema + "} x", "trailing JSON data"},  // before "missing required field"
        {"{" + schema + R"(,"payload":")" + p + R"(","signature":")" + s + "\"", "unexpected end of JSON input"},
        {"{" + schema + ",\"payload\":\"\xff\"}", "invalid UTF-8"},
        {"[]", "expected JSON object"},
        {"", "expected JSON object"},
        {"{\"bogus\":[1,}", "unknown field \"bogus\""},  // before its value is read
        // Payload and signature must be JSON strings; no Base64 decoding yet.
        {"{" + schema + R"(,"payload":{"a":1},"signature":")" + s + "\"}",
         "payload and signature must be base64 strings"},
        {"{" + schema + R"(,"payload":12,"signature":")" + s + "\"}", "payload and signature must be base64 strings"},
        {"{" + schema + R"(,"payload":")" + p + R"(","signature":[1]})",
         "payload and signature must be base64 strings"},
        {"{" + schema + R"(,"payload":true,"signature":"!!!"})", "payload and signature must be base64 strings"},
        // The decoder's own errors.
        {"{" + schema + R"(,"payload":"abc","signature":")" + s + "\"}",
         "JSON member \"payload\": illegal base64 data at input byte 3"},
        {"{" + schema + R"(,"payload":")" + p + R"(","signature":"*"})",
         "JSON member \"signature\": illegal base64 data at input byte 0"},
        {R"({"schema":15,"payload":")" + p + R"(","signature":")" + s + "\"}",
         "JSON member \"schema\": expected a string, got number"},
        // Envelope schema and signature length, before the payload.
        {envelopeJson(payload, sig, "ulmor.update.v2"), "invalid envelope schema or signature length"},
        {envelopeJson(payload, sig, "ULMOR.update.v1"), "invalid envelope schema or signature length"},
        {envelopeJson(payload, sig, "ulmor.update.v1 "), "invalid envelope schema or signature length"},
        {envelopeJson(payload, sig.substr(0, 63)), "invalid envelope schema or signature length"},
        {envelopeJson(payload, sig + "x"), "invalid envelope schema or signature length"},
        {envelopeJson("not json", sig.substr(0, 63)), "invalid envelope schema or signature length"},
        {envelopeJson("", kSig64), "expected JSON object"},
        {envelopeJson("\xff", kSig64), "invalid UTF-8"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(outcome(in), want) << quote(in.substr(0, 300));
}

TEST(Verify, PayloadByteLimitInsideTheEnvelopeLimit) {
    // A valid manifest padded with whitespace to exactly 1048576 bytes.
    std::string payload = payloadJson(validManifest());
    // Base64 turns three bytes into four characters, so 1048576 bytes become 349526 groups, or
    // 1398104 characters. That leaves over 137000 of the 1536000 bytes for the rest of the
    // envelope, so the payload limit can be reached on its own.
    payload.resize(kPayloadByteLimit, ' ');
    const std::string exact = env(payload);
    ASSERT_LT(exact.size(), 1536000u);
    EXPECT_EQ(outcome(exact), "ok");
    const std::string over = env(payload + " ");
    // If this envelope were over the outer limit, the error would be "input exceeds byte limit"
    // and the payload check would not be reached. The extra byte takes the place of Base64
    // padding, so the text grows no longer.
    ASSERT_LT(over.size(), 1536000u);
    EXPECT_EQ(outcome(over), "payload exceeds byte limit");
}

TEST(Verify, PayloadShape) {
    const Manifest m = validManifest();
    const std::string head = R"("schema":"ulmor.update.v1","channel":"stable","version":"1.4.0",)"
                             R"("issued_at":"2024-05-01T00:00:00Z","expires_at":"2024-06-01T00:00:00Z",)"
                             R"("key_id":"ulmor-stable-1")";
    const std::string entry = R"({"path":"a/b","size":1,"sha256":")" + kDigest + "\"}";
    auto with = [&](const std::string& artifacts) { return "{" + head + ",\"artifacts\":" + artifacts + "}"; };
    const std::pair<std::string, std::string> cases[] = {
        {with("[" + entry + "]"), "ok"},
        // Member order is free at every layer.
        {R"({"artifacts":[{"sha256":")" + kDigest + R"(","size":1,"path":"a/b"}],)" + head + "}", "ok"},
        // Strictness of the manifest object.
        {"{" + head + "}", "missing required field"},
        {"{" + head + "} x", "trailing JSON data"},
        {with("[" + entry + "]") + "{}", "trailing JSON data"},
        {"{" + head + ",\"Artifacts\":[]}", "unknown field \"Artifacts\""},
        {"{" + head + ",\"extra\":[1,}", "unknown field \"extra\""},
        {"{" + head + ",\"key_id\":\"x\",\"artifacts\":[]}", "duplicate field \"key_id\""},
        {"{" + head + ",\"artifacts\":null}", "null field \"artifacts\""},
        {"{" + head + ",\"artifacts\":[" + entry + ",]}", "invalid character ']' looking for beginning of value"},
        // The artifact list.
        {with("{}"), "expected an array, got object"},
        {with("\"x\""), "expected an array, got string"},
        {with("[]"), "invalid artifact count"},
        {with("[5]"), "expected JSON object"},
        {with("[" + entry + ",\"x\"]"), "expected JSON object"},
        {with("[" + entry + ",[]]"), "expected JSON object"},
        // Strictness of each entry.
        {with(R"([{"path":"a/b","size":1,"sha256":")" + kDigest + R"(","x":0}])"), "unknown field \"x\""},
        {with(R"([{"path":"a/b","size":null,"sha256":")" + kDigest + "\"}]"), "null field \"size\""},
        {with(R"([{"path":"a/b","sha256":")" + kDigest + "\"}]"), "missing required field"},
        {with(R"([{"path":"a","path":"b","size":1}])"), "duplicate field \"path\""},
        {with(R"([{"Path":"a/b","size":1,"sha256":")" + kDigest + "\"}]"), "unknown field \"Path\""},
        // The decoder.
        {with(R"([{"path":"a/b","size":1.0,"sha256":")" + kDigest + "\"}]"),
         "JSON member \"size\": number 1.0 is not a 64-bit integer"},
        {with(R"([{"path":"a/b","size":1e3,"sha256":")" + kDigest + "\"}]"),
         "JSON member \"size\": number 1e3 is not a 64-bit integer"},
        {with(R"([{"path":"a/b","size":"5","sha256":")" + kDigest + "\"}]"),
         "JSON member \"size\": expected an integer number, got string"},
        {with(R"([{"path":"a/b","size":9223372036854775808,"sha256":")" + kDigest + "\"}]"),
         "JSON member \"size\": number 9223372036854775808 is not a 64-bit integer"},
        {with(R"([{"path":7,"size":1,"sha256":")" + kDigest + "\"}]"),
         "JSON member \"path\": expected a string, got number"},
        {R"({"schema":"ulmor.update.v1","channel":"stable","version":1,)"
         R"("issued_at":"2024-05-01T00:00:00Z","expires_at":"2024-06-01T00:00:00Z",)"
         R"("key_id":"ulmor-stable-1","artifacts":[)" +
             entry + "]}",
         "JSON member \"version\": expected a string, got number"},
        {R"({"schema":"ulmor.update.v1","channel":"stable","version":"1.4.0",)"
         R"("issued_at":"2024-05-01","expires_at":"2024-06-01T00:00:00Z",)"
         R"("key_id":"ulmor-stable-1","artifacts":[)" +
             entry + "]}",
         "JSON member \"issued_at\": invalid RFC 3339 date-time \"2024-05-01\""},
        // Escapes are decoded before the rules are applied.
        {R"({"schema":"ulmor\u002eupdate.v1","channel":"st\u0061ble","version":"1.4.0",)"
         R"("issued_at":"2024-05-01T02:00:00+02:00","expires_at":"2024-06-01T00:00:00Z",)"
         R"("key_id":"ulmor-stable-1","artifacts":[{"path":"a\/b","size":1,"sha256":")" +
             kDigest + "\"}]}",
         "ok"},
        // Non-UTF-8 payload bytes.
        {"{" + head + ",\"artifacts\":[\"\xc0\xaf\"]}", "invalid UTF-8"},
    };
    for (const auto& [payload, want] : cases) EXPECT_EQ(outcome(env(payload)), want) << quote(payload.substr(0, 400));
}

TEST(Verify, ContentRulesComeBeforeChannelAndSignature) {
    using Edit = std::function<void(Manifest&)>;
    // The validity rows fix both ends of the window: issued exactly at kNow passes, one nanosecond
    // later fails, and expiring exactly at kNow fails, so issued_at <= now < expires_at has to
    // hold. Releases/x collides with releases/1.4.0/client.zip because the first folder differs
    // just in case.
    const std::pair<Edit, std::string> cases[] = {
        {[](Manifest& m) { m.Schema = "ulmor.update.v0"; }, "unsupported manifest schema"},
        {[](Manifest& m) { m.Channel = "nightly"; }, "invalid channel"},
        {[](Manifest& m) { m.Version = "1.4"; }, "invalid version"},
        {[](Manifest& m) { m.KeyID = "-x"; }, "invalid key ID"},
        {[](Manifest& m) { m.ExpiresAt = kNow; }, "invalid validity interval or expired/future manifest"},
        {[](Manifest& m) { m.IssuedAt = kNow.plus(std::chrono::nanoseconds(1)); },
         "invalid validity interval or expired/future manifest"},
        {[](Manifest& m) { m.IssuedAt = Time(); }, "invalid validity interval or expired/future manifest"},
        {[](Manifest& m) { m.IssuedAt = kNow; }, "ok"},
        {[](Manifest& m) { m.Artifacts[0].Path = "../x"; }, "unsafe artifact path \"../x\""},
        {[](Manifest& m) { m.Artifacts[0].Path = "aux.log"; }, "reserved Windows path \"aux.log\""},
        {[](Manifest& m) { m.Artifacts[0].Size = -1; }, "invalid artifact size or SHA-256"},
        {[](Manifest& m) { m.Artifacts[1].Path = "Releases/x"; }, "case-alias path collision"},
        {[](Manifest& m) { m.Artifacts[1].Path = m.Artifacts[0].Path; },
         "duplicate artifact or file/directory conflict"},
        // The manifest's channel against the requested one, after the rules.
        {[](Manifest& m) { m.Channel = "development"; }, "wrong manifest channel"},
        {[](Manifest& m) {
             m.Channel = "development";
             m.ExpiresAt = kNow;
         },
         "invalid validity interval or expired/future manifest"},
        // The key set, last.
        {[](Manifest& m) { m.KeyID = "ulmor-stable-2"; }, "untrusted key or invalid signature"},
        {[](Manifest& m) { m.KeyID = "Ulmor-stable-1"; }, "untrusted key or invalid signature"},
    };
    for (const auto& [edit, want] : cases) {
        // Rebuilt for the failure text alone. envOf applies the edit to its own copy, so an edit
        // runs twice and has to give the same manifest both times.
        Manifest m = validManifest();
        edit(m);
        EXPECT_EQ(outcome(envOf(edit)), want) << payloadJson(m).substr(0, 300);
    }
}

TEST(Verify, SignatureIsCheckedLast) {
    const std::string payload = payloadJson(validManifest());
    const std::string sig = sign(testKey(), payload);
    // One byte of the payload changed after signing.
    std::string changed = payload;
    // Replaces the first 1.4.0 found by text of the same length that is still acceptable whether
    // it sits in the version or in a path. The content rules then pass and the signature is what
    // fails.
    changed.replace(changed.find("1.4.0"), 5, "1.4.1");
    EXPECT_EQ(outcome(envelopeJson(changed, sig)), "untrusted key or invalid signature");
    // A signature by another key.
    std::string otherSeed(32, '\x42');
    // A second key from a fixed seed. Its signature is correct, as the case that trusts its public
    // key shows by returning ok, so the refusal before that comes from the key set.
    const auto other = testing::keyFromSeed(otherSeed);
    EXPECT_EQ(outcome(envelopeJson(payload, sign(other, payload))), "untrusted key or invalid signature");
    // The same with the other key trusted.
    EXPECT_EQ(
        outcome(envelopeJson(payload, sign(other, payload)), "stable", kNow, {{"ulmor-stable-1", other.publicKey}}),
        "ok");
    // Key of 31 or 33 bytes, no keys, the key under another ID.
    EXPECT_EQ(
        outcome(envelopeJson(payload, sig), "stable", kNow, {{"ulmor-stable-1", testKey().publicKey.substr(0, 31)}}),
        "untrusted key or invalid signature");
    // The first 32 bytes are right here, so the refusal shows that the stored key's length is
    // checked, not just its leading bytes. A malformed key gives the same message as an unknown
    // one.
    EXPECT_EQ(outcome(envelopeJson(payload, sig), "stable", kNow, {{"ulmor-stable-1", testKey().publicKey + "x"}}),
              "untrusted key or invalid signature");
    EXPECT_EQ(outcome(envelopeJson(payload, sig), "stable", kNow, {}), "untrusted key or invalid signature");
    EXPECT_EQ(outcome(envelopeJson(payload, sig), "stable", kNow, {{"other", testKey().publicKey}}),
              "untrusted key or invalid signature");
    // All zero, malleable S, flipped bits.
    EXPECT_EQ(outcome(envelopeJson(payload, std::string(64, '\0'))), "untrusted key or invalid signature");
    // The 512 signature bits fall into two 32-byte halves, and the samples take the first, a
    // middle and the last bit of both. Each round flips one bit in a fresh copy: 100 is byte 12,
    // bit 4, so that byte is XORed with 16.
    for (const std::size_t bit : {0u, 100u, 255u, 256u, 400u, 511u}) {
        std::string flipped = sig;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_EQ(outcome(envelopeJson(payload, flipped)), "untrusted key or invalid signature") << bit;
    }
    // Expired and badly signed: the validity message wins.
    Manifest expired = validManifest();
    expired.ExpiresAt = kNow;
    EXPECT_EQ(outcome(envelopeJson(payloadJson(expired), sig)), "invalid validity interval or expired/future manifest");
    // A badly signed manifest of the wrong channel: the channel message.
    Manifest dev = validManifest();
    dev.Channel = "development";
    EXPECT_EQ(outcome(envelopeJson(payloadJson(dev), sig)), "wrong manifest channel");
}

// Numbered paths keep the entries distinct, so no path rule interferes with the count. At about
// 107 bytes an entry in compact form, 4097 entries stay well under the payload limit of 1048576.
std::string manyArtifacts(std::size_t count) {
    Manifest m = validManifest();
    m.Artifacts.clear();
    for (std::size_t i = 0; i < count; ++i) m.Artifacts.push_back({"files/f" + std::to_string(i), 1, kDigest});
    return payloadJson(m);
}

TEST(Verify, ArtifactCountLimit) {
    EXPECT_EQ(outcome(env(manyArtifacts(4096))), "ok");
    EXPECT_EQ(outcome(env(manyArtifacts(4097))), "invalid artifact count");
    // 4097 malformed entries: the count is judged before the entries.
    std::string payload = manyArtifacts(1);
    std::string list = "[";
    // A lone 5 gives "expected JSON object", as a row of PayloadShape shows, so the count message
    // proves that the entries were not judged first.
    for (int i = 0; i < 4097; ++i) list += i ? ",5" : "5";
    list += "]";
    // The name, its two quotes and the colon are 12 characters, so this is the first byte of the
    // array. Everything from there on is replaced and the object closed again, which relies on
    // payloadJson writing artifacts last.
    const std::size_t at = payload.find("\"artifacts\":") + 12;
    payload = payload.substr(0, at) + list + "}";
    EXPECT_EQ(outcome(env(payload)), "invalid artifact count");
}

TEST(Verify, ParsePayloadDirectly) {
    auto m = parsePayload(payloadJson(validManifest()), kNow);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(*m, validManifest());
    // Without Verify in front, an unset clock gets no message of its own and fails the validity
    // rule instead.
    EXPECT_EQ(parsePayload(payloadJson(validManifest()), Time()).error().text(),
              "invalid validity interval or expired/future manifest");
    // Size is judged before content: one space over the limit gives the size message, while
    // exactly the limit gets through to the parser, which finds no object in the whitespace.
    EXPECT_EQ(parsePayload(std::string(kPayloadByteLimit + 1, ' '), kNow).error().text(), "payload exceeds byte limit");
    EXPECT_EQ(parsePayload(std::string(kPayloadByteLimit, ' '), kNow).error().text(), "expected JSON object");
}

TEST(Verify, DeepNestingInsideTheEnvelopeAndPayload) {
    // 100000 open brackets fit both byte limits and are never closed. The depth message has to
    // come before the end of input is noticed; unbounded recursion could exhaust the stack here.
    const std::string deep(100000, '[');
    EXPECT_EQ(outcome(R"({"schema":)" + deep), "exceeded max depth");
    Manifest m = validManifest();
    std::string payload = payloadJson(m);
    payload = payload.substr(0, payload.size() - 1) + ",\"artifacts\":" + deep;
    // Base64 hides the nesting from the envelope's parser, so here the payload's parser has to
    // apply the bound itself.
    EXPECT_EQ(outcome(env(R"({"artifacts":)" + deep)), "exceeded max depth");
}

}  // namespace
}  // namespace ulmor::updater
