/*
 * Makes a self-signed X.509 certificate for the loopback DNS names with a new RSA key, and writes
 * both as PEM files into the runtime directory. The callers differ only in where the key comes
 * from: loopbackTLS() generates it on the spot, while LoopbackIdentity starts early and collects
 * it in write(). Both end in writeIdentity(), which encodes the body, signs it and wraps body and
 * signature into the certificate.
 */
#include "cmd/ulmor-launcher/loopback_tls.h"

#include <string>

#include "build_settings.h"
#include "crypto/der_writer.h"
#include "crypto/pem.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "crypto/wipe.h"
#include "platform/fs.h"

namespace ulmor::launcher {

namespace {

namespace der = crypto::der;
using crypto::RsaNumbers;

constexpr std::size_t kSerialBytes = 16;  // uniform below 2^128

constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";
constexpr char kSha256WithRsa[] = "1.2.840.113549.1.1.11";
constexpr char kCommonName[] = "2.5.4.3";
constexpr char kKeyUsage[] = "2.5.29.15";
constexpr char kSubjectAltName[] = "2.5.29.17";
constexpr char kExtKeyUsage[] = "2.5.29.37";
constexpr char kServerAuth[] = "1.3.6.1.5.5.7.3.1";

// Issuer and serial together identify a certificate. The issuer name is the same for each
// installation, so a random serial tells their certificates apart.
Result<std::string> serialNumber() {
    auto bytes = crypto::randomBytes(kSerialBytes);
    if (!bytes) return std::unexpected(bytes.error());
    return der::integer(*bytes);
}

// RSA algorithm identifiers carry an explicit NULL as their parameters, not an absent field.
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
    // Context tag 2 marks a DNS name among the kinds of subject alternative name. The encoded
    // names are joined here and get their enclosing SEQUENCE (0x30) below.
    for (std::string_view name : build::kLoopbackDnsNames) names += der::implicitTag(2, name);
    return der::explicitTag(
        3, der::sequence({extension(kKeyUsage, true, keyUsage), extension(kExtKeyUsage, false, serverAuth),
                          extension(kSubjectAltName, false, der::element(0x30, names))}));
}

// The part of the certificate that gets signed. The fields stand in the order X.509 fixes, and the
// same name serves as issuer and subject, since the certificate is signed with its own key. The
// list of DNS names must not be empty: its first entry becomes the common name.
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

// A PKCS#8 wrapper around the PKCS#1 key, which is what the PEM label "PRIVATE KEY" stands for.
// The order of the numbers is fixed by the format; the leading 0 of the inner sequence means a key
// of two primes.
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

std::chrono::system_clock::time_point systemNow() { return std::chrono::system_clock::now(); }

Status writeIdentity(const crypto::RsaKey& key, std::string_view runtimeDirectory, const Clock& clock) {
    auto serial = serialNumber();
    if (!serial) return fail(serial.error());
    const std::string body = certificateBody(key.numbers(), *serial, certificateValidity(clock()));
    // The signature covers exactly these bytes, so the certificate below must embed the same body,
    // not one encoded again with another serial or time.
    auto signature = key.signSha256(body);
    if (!signature) return fail(signature.error());
    const std::string certificate = der::sequence({body, algorithm(kSha256WithRsa), der::bitString(*signature)});

    const std::string folder = platform::joinPath({runtimeDirectory, "pellix", "vesk"});
    // The private key's encodings leave no copy behind in freed memory.
    const crypto::WipedString keyInfo{privateKeyInfo(key.numbers())};
    const crypto::WipedString keyPem{crypto::pemBlock("PRIVATE KEY", keyInfo.bytes)};
    constexpr auto kDeferred = platform::Durability::Deferred;  // part of the release (see install)
    // The key goes first: if it cannot be written, no certificate is written for it.
    if (auto written = platform::replaceFile(platform::joinPath({folder, "vesk.key"}), keyPem.bytes, 0600, kDeferred);
        !written) {
        return written;
    }
    return platform::replaceFile(platform::joinPath({folder, "vesk.crt"}), crypto::pemBlock("CERTIFICATE", certificate),
                                 0600, kDeferred);
}

}  // namespace

// For 29 February 2024, 12:30:00, the certificate runs from 11:30:00 that day to 1 March 2029,
// 12:30:00. The hour before now allows for clocks that run slightly behind.
Validity certificateValidity(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const sys_seconds start = floor<seconds>(now);
    const sys_days day = floor<days>(start);
    // Adding years keeps month and day as they are, so the result may be a date that does not
    // exist.
    year_month_day end = year_month_day{day} + years{5};
    if (!end.ok()) end = end.year() / March / 1;  // 29 February in a common year
    // The difference start - day is the time of day, carried over to the last day.
    return {start - hours{1}, sys_days{end} + (start - day)};
}

Status loopbackTLS(std::string_view runtimeDirectory) { return loopbackTLS(runtimeDirectory, systemNow); }

Status loopbackTLS(std::string_view runtimeDirectory, const Clock& clock) {
    auto key = crypto::RsaKey::generate();
    if (!key) return fail(key.error());
    return writeIdentity(*key, runtimeDirectory, clock);
}

// With no thread to spare, the key is generated when it is written. The
// future of a thread std::async started waits for it as it goes.
LoopbackIdentity::LoopbackIdentity()
    : key_(std::async(std::launch::async | std::launch::deferred, &crypto::RsaKey::generate)) {}

LoopbackIdentity::~LoopbackIdentity() = default;

Status LoopbackIdentity::write(std::string_view runtimeDirectory) {
    // Waits for a key still being generated. get() empties the future, so a second call finds it
    // invalid and generates a new key instead. A failed generation shows up here, not in the
    // constructor.
    auto key = key_.valid() ? key_.get() : crypto::RsaKey::generate();
    if (!key) return fail(key.error());
    return writeIdentity(*key, runtimeDirectory, systemNow);
}

}  // namespace ulmor::launcher
