#include "cmd/ulmor-launcher/loopback_tls.h"

#include <gcrypt.h>

#include <array>
#include <memory>
#include <string>

#include "build_settings.h"
#include "cmd/ulmor-launcher/der_writer.h"
#include "cmd/ulmor-launcher/pem.h"
#include "platform/fs.h"
#include "updater/crypto_init.h"

namespace ulmor::launcher {

namespace {

constexpr std::size_t kModulusBytes = 256;  // RSA-2048
constexpr std::size_t kSerialBytes = 16;    // uniform below 2^128

constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";
constexpr char kSha256WithRsa[] = "1.2.840.113549.1.1.11";
constexpr char kCommonName[] = "2.5.4.3";
constexpr char kKeyUsage[] = "2.5.29.15";
constexpr char kSubjectAltName[] = "2.5.29.17";
constexpr char kExtKeyUsage[] = "2.5.29.37";
constexpr char kServerAuth[] = "1.3.6.1.5.5.7.3.1";

struct SexpRelease {
    void operator()(gcry_sexp_t s) const noexcept { gcry_sexp_release(s); }
};
struct MpiRelease {
    void operator()(gcry_mpi_t m) const noexcept { gcry_mpi_release(m); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpRelease>;
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;

Error cryptoError(std::string_view what, gcry_error_t code) {
    return Error(std::string(what) + ": " + gcry_strerror(code));
}

std::string magnitude(gcry_mpi_t value) {
    unsigned char* buffer = nullptr;
    std::size_t length = 0;
    if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &buffer, &length, value) != 0) return {};
    std::string bytes(reinterpret_cast<char*>(buffer), length);
    gcry_free(buffer);
    return bytes;
}

// The key's numbers as PKCS #1 lists them.
struct RsaNumbers {
    std::string n, e, d, p, q, dp, dq, qinv;
};

struct RsaKey {
    Sexp privateKey;
    RsaNumbers numbers;
};

Result<RsaNumbers> numbersOf(gcry_sexp_t privateKey) {
    gcry_mpi_t n = nullptr, e = nullptr, d = nullptr, p = nullptr, q = nullptr;
    if (auto err = gcry_sexp_extract_param(privateKey, "private-key!rsa", "nedpq", &n, &e, &d, &p, &q, nullptr)) {
        return fail(cryptoError("read RSA key", err));
    }
    const Mpi hn(n), he(e), hd(d), hp(p), hq(q);
    // The CRT values are derived here rather than taken from the library,
    // whose coefficient follows its own order of the primes.
    const Mpi pMinus1(gcry_mpi_new(0)), qMinus1(gcry_mpi_new(0));
    gcry_mpi_sub_ui(pMinus1.get(), p, 1);
    gcry_mpi_sub_ui(qMinus1.get(), q, 1);
    const Mpi dp(gcry_mpi_new(0)), dq(gcry_mpi_new(0)), qinv(gcry_mpi_new(0));
    gcry_mpi_mod(dp.get(), d, pMinus1.get());
    gcry_mpi_mod(dq.get(), d, qMinus1.get());
    if (!gcry_mpi_invm(qinv.get(), q, p)) return fail("read RSA key: primes without an inverse");
    return RsaNumbers{magnitude(n), magnitude(e),        magnitude(d),        magnitude(p),
                      magnitude(q), magnitude(dp.get()), magnitude(dq.get()), magnitude(qinv.get())};
}

Result<RsaKey> generateKey() {
    gcry_sexp_t params = nullptr;
    if (auto err = gcry_sexp_build(&params, nullptr, "(genkey (rsa (nbits 4:2048) (rsa-use-e 5:65537)))")) {
        return fail(cryptoError("generate RSA key", err));
    }
    const Sexp heldParams(params);
    gcry_sexp_t pair = nullptr;
    if (auto err = gcry_pk_genkey(&pair, params)) return fail(cryptoError("generate RSA key", err));
    const Sexp heldPair(pair);
    Sexp privateKey(gcry_sexp_find_token(pair, "private-key", 0));
    if (!privateKey) return fail("generate RSA key: no private key");
    auto numbers = numbersOf(privateKey.get());
    if (!numbers) return fail(numbers.error());
    return RsaKey{std::move(privateKey), std::move(*numbers)};
}

// PKCS #1 v1.5 signature with SHA-256, as many bytes as the modulus.
Result<std::string> sign(gcry_sexp_t privateKey, std::string_view message) {
    std::array<unsigned char, 32> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), message.data(), message.size());
    gcry_sexp_t data = nullptr;
    if (auto err = gcry_sexp_build(&data, nullptr, "(data (flags pkcs1) (hash sha256 %b))", int{digest.size()},
                                   digest.data())) {
        return fail(cryptoError("sign certificate", err));
    }
    const Sexp heldData(data);
    gcry_sexp_t signature = nullptr;
    if (auto err = gcry_pk_sign(&signature, data, privateKey)) return fail(cryptoError("sign certificate", err));
    const Sexp heldSignature(signature);
    gcry_mpi_t s = nullptr;
    if (auto err = gcry_sexp_extract_param(signature, "sig-val!rsa", "s", &s, nullptr)) {
        return fail(cryptoError("sign certificate", err));
    }
    const Mpi heldS(s);
    std::string bytes = magnitude(s);
    if (bytes.size() > kModulusBytes) return fail("sign certificate: signature longer than the modulus");
    return std::string(kModulusBytes - bytes.size(), '\0') + bytes;
}

std::string serialNumber() {
    std::array<char, kSerialBytes> bytes{};
    gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
    return der::integer(std::string_view(bytes.data(), bytes.size()));
}

std::string algorithm(const char* oid) { return der::sequence({der::oid(oid), der::null()}); }

std::string extension(const char* oid, bool critical, std::string_view value) {
    // DER leaves out a critical flag that holds its default, false.
    if (!critical) return der::sequence({der::oid(oid), der::octetString(value)});
    return der::sequence({der::oid(oid), der::boolean(true), der::octetString(value)});
}

std::string extensions() {
    // Digital signature (bit 0) and key encipherment (bit 2): 101 and five unused bits.
    const std::string keyUsage = der::bitString("\xA0", 5);
    const std::string serverAuth = der::sequence({der::oid(kServerAuth)});
    std::string names;
    for (std::string_view name : build::kLoopbackDnsNames) names += der::implicitTag(2, name);
    return der::explicitTag(
        3, der::sequence({extension(kKeyUsage, true, keyUsage), extension(kExtKeyUsage, false, serverAuth),
                          extension(kSubjectAltName, false, der::element(0x30, names))}));
}

std::string certificateBody(const RsaNumbers& key, std::string_view serial, const Validity& validity) {
    const std::string name = der::sequence(
        {der::set({der::sequence({der::oid(kCommonName), der::utf8String(build::kLoopbackDnsNames[0])})})});
    const std::string publicKey = der::sequence({der::integer(key.n), der::integer(key.e)});
    return der::sequence({
        der::explicitTag(0, der::integer(std::uint64_t{2})),  // version 3
        serial,
        algorithm(kSha256WithRsa),
        name,
        der::sequence({der::time(validity.notBefore), der::time(validity.notAfter)}),
        name,
        der::sequence({algorithm(kRsaEncryption), der::bitString(publicKey)}),
        extensions(),
    });
}

std::string privateKeyInfo(const RsaNumbers& key) {
    const std::string rsaPrivateKey = der::sequence({
        der::integer(std::uint64_t{0}),
        der::integer(key.n),
        der::integer(key.e),
        der::integer(key.d),
        der::integer(key.p),
        der::integer(key.q),
        der::integer(key.dp),
        der::integer(key.dq),
        der::integer(key.qinv),
    });
    return der::sequence({der::integer(std::uint64_t{0}), algorithm(kRsaEncryption), der::octetString(rsaPrivateKey)});
}

}  // namespace

Validity certificateValidity(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const sys_seconds start = floor<seconds>(now);
    const sys_days day = floor<days>(start);
    year_month_day end = year_month_day{day} + years{5};
    if (!end.ok()) end = end.year() / March / 1;  // 29 February in a common year
    return {start - hours{1}, sys_days{end} + (start - day)};
}

Status loopbackTLS(std::string_view runtimeDirectory) {
    return loopbackTLS(runtimeDirectory, [] { return std::chrono::system_clock::now(); });
}

Status loopbackTLS(std::string_view runtimeDirectory, const Clock& clock) {
    if (auto ready = updater::initCrypto(); !ready) return ready;
    auto key = generateKey();
    if (!key) return fail(key.error());
    const std::string serial = serialNumber();
    const std::string body = certificateBody(key->numbers, serial, certificateValidity(clock()));
    auto signature = sign(key->privateKey.get(), body);
    if (!signature) return fail(signature.error());
    const std::string certificate = der::sequence({body, algorithm(kSha256WithRsa), der::bitString(*signature)});

    const std::string folder = platform::joinPath({runtimeDirectory, "pellix", "vesk"});
    const std::string keyPem = pemBlock("PRIVATE KEY", privateKeyInfo(key->numbers));
    constexpr auto kDeferred = platform::Durability::Deferred;  // part of the release (see install)
    if (auto written = platform::writeFile(platform::joinPath({folder, "vesk.key"}), keyPem, 0600, kDeferred);
        !written) {
        return written;
    }
    return platform::writeFile(platform::joinPath({folder, "vesk.crt"}), pemBlock("CERTIFICATE", certificate), 0600,
                               kDeferred);
}

}  // namespace ulmor::launcher
