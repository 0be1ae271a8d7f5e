// Verify of a valid manifest with 4096 artifacts near the 1 MiB payload
// limit, every rule and the signature included, side by side with
// nlohmann::json::parse of the same payload alone (a DOM parse and nothing
// else). The target is Verify <= the bare parse.
//
//   cmake --preset release && cmake --build --preset release --target verify_bench
//   build/release/bin/verify_bench
//
// Also shown, to see where the time goes: parsePayload alone (the payload's
// strict tests, decoding and rules, no envelope, no signature) and the
// Ed25519 verification alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define ULMOR_HAVE_NLOHMANN 1
#endif

#include "base/base64.h"
#include "base/stream.h"
#include "crypto/ed25519.h"
#include "crypto/ed25519_sign.h"
#include "updater/json_writer.h"
#include "updater/verify.h"

namespace {

using namespace ulmor;
using namespace ulmor::updater;
using namespace ulmor::crypto;

const Time kNow = Time::fromUnix(1714564800);  // 2024-05-01T12:00:00Z

// Bytes in memory, handed out with memcpy (base's MemoryReader copies byte
// by byte, which would be measured as Verify's time).
class BufferReader final : public Reader {
public:
    explicit BufferReader(std::string_view bytes) : bytes_(bytes) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size() - pos_);
        std::memcpy(data, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

struct Fixture {
    std::string seed = std::string(32, '\x5a');
    std::string publicKey;
    std::string payload;
    std::string envelope;
    TrustKeys keys;

    Fixture() {
        publicKey = ed25519PublicKey(seed).value();
        keys = {{"ulmor-stable-1", publicKey}};
        // 4096 entries of about 256 bytes each: paths of four to five
        // six segments, about 145 bytes long, in 512 directories.
        static constexpr char kHex[] = "0123456789abcdef";
        json::Writer w;
        w.beginObject()
            .member("schema", "ulmor.update.v1")
            .member("channel", "stable")
            .member("version", "1.4.0")
            .member("issued_at", "2024-05-01T00:00:00Z")
            .member("expires_at", "2024-06-01T00:00:00Z")
            .member("key_id", "ulmor-stable-1")
            .key("artifacts")
            .beginArray();
        for (int i = 0; i < 4096; ++i) {
            std::string path =
                "releases/1.4.0/assets/pack-" + std::to_string(i % 64) + "/set-" + std::to_string(i / 64 % 8) + "/";
            std::string name = "Texture_" + std::to_string(i) + "_";
            while (path.size() + name.size() < 140) name += static_cast<char>('a' + (i + name.size()) % 26);
            path += name + ".bin";
            std::string digest(64, '0');
            for (int k = 0; k < 64; ++k) digest[k] = kHex[(i * 31 + k * 7) % 16];
            w.beginObject()
                .member("path", path)
                .member("size", std::int64_t{100000000} + i)
                .member("sha256", digest)
                .endObject();
        }
        w.endArray().endObject();
        payload = w.take();
        const std::string signature = signEd25519(seed, publicKey, payload).value();
        json::Writer e;
        e.beginObject()
            .member("schema", "ulmor.update.v1")
            .member("payload", encodeBase64(payload))
            .member("signature", encodeBase64(signature))
            .endObject();
        envelope = e.take();
        if (payload.size() > kPayloadByteLimit || envelope.size() > 1536000) {
            std::fprintf(stderr, "fixture too large: payload %zu, envelope %zu\n", payload.size(), envelope.size());
            std::abort();
        }
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_Verify(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        BufferReader in(f.envelope);
        auto m = Verify(in, f.keys, "stable", kNow);
        if (!m || m->Artifacts.size() != 4096) {
            state.SkipWithError(m ? "wrong artifact count" : m.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(m);
    }
    state.counters["payload_bytes"] = static_cast<double>(f.payload.size());
    state.counters["envelope_bytes"] = static_cast<double>(f.envelope.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);

#ifdef ULMOR_HAVE_NLOHMANN
void BM_NlohmannParsePayload(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(f.payload);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_NlohmannParsePayload)->Unit(benchmark::kMillisecond);
#endif

void BM_ParsePayloadOnly(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto m = parsePayload(f.payload, kNow);
        if (!m) {
            state.SkipWithError(m.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_ParsePayloadOnly)->Unit(benchmark::kMillisecond);

void BM_Ed25519VerifyOnly(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string signature = signEd25519(f.seed, f.publicKey, f.payload).value();
    for (auto _ : state) {
        auto ok = verifyEd25519(f.publicKey, f.payload, signature);
        if (!ok || !*ok) {
            state.SkipWithError("signature refused");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_Ed25519VerifyOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
