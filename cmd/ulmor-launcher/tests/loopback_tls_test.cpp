/*
 * Checks the key and self-signed certificate that loopbackTLS writes into a release tree, first by
 * reading the PEM text directly and then through the openssl command-line tool. Runtime supplies a
 * tree with the target folder in place, and a fixed Clock makes the validity dates predictable.
 * The OpensslOracle tests run shell commands through run and ok and compare their printed output,
 * ending with a real TLS handshake against a local server. They are skipped on Windows and where
 * the tool is absent.
 */
#include "cmd/ulmor-launcher/loopback_tls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "build_settings.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using namespace std::chrono;
using testing::contents;
using testing::exists;
using testing::TestDir;

// A release tree with the folder the identity goes into.
struct Runtime {
    // Has to stay the first member: the paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TestDir dir;
    std::string root = dir / "runtime";
    std::string key = dir / "runtime/pellix/vesk/vesk.key";
    std::string crt = dir / "runtime/pellix/vesk/vesk.crt";
    // The folder must exist beforehand because loopbackTLS does not create it. EXPECT is used
    // since the ASSERT macros cannot return from a constructor.
    Runtime() { EXPECT_TRUE(platform::createDirectories(dir / "runtime/pellix/vesk")); }
};

// A clock that stands still: each call returns the same moment, however often the code under test
// asks.
Clock at(sys_seconds when) {
    return [when] { return system_clock::time_point(when); };
}

constexpr sys_seconds moment(year_month_day day, hours h, minutes m, seconds s) { return sys_days{day} + h + m + s; }

TEST(LoopbackTls, ValidityIsOneHourBeforeToFiveCalendarYearsAfter) {
    // The five years are counted by calendar, not in days. 29 February 2028 has no counterpart in
    // 2033, so the end moves to 1 March; going back one hour from 00:30 on 1 March 2028 lands on
    // the leap day.
    const struct {
        sys_seconds now;
        sys_seconds notBefore;
        sys_seconds notAfter;
    } cases[] = {
        {moment(2025y / 6 / 15, 10h, 20min, 30s), moment(2025y / 6 / 15, 9h, 20min, 30s),
         moment(2030y / 6 / 15, 10h, 20min, 30s)},
        {moment(2028y / 2 / 29, 12h, 0min, 0s), moment(2028y / 2 / 29, 11h, 0min, 0s),
         moment(2033y / 3 / 1, 12h, 0min, 0s)},
        {moment(2028y / 3 / 1, 0h, 30min, 0s), moment(2028y / 2 / 29, 23h, 30min, 0s),
         moment(2033y / 3 / 1, 0h, 30min, 0s)},
        {moment(2027y / 12 / 31, 23h, 59min, 59s), moment(2027y / 12 / 31, 22h, 59min, 59s),
         moment(2032y / 12 / 31, 23h, 59min, 59s)},
    };
    for (const auto& c : cases) {
        // The extra 123 ms must vanish: both bounds are whole seconds, counted from the clock
        // reading rounded down.
        const Validity v = certificateValidity(system_clock::time_point(c.now) + 123ms);
        EXPECT_EQ(v.notBefore, c.notBefore);
        EXPECT_EQ(v.notAfter, c.notAfter);
    }
}

TEST(LoopbackTls, WritesOnePemBlockPerFileReplacingWhatThePackageBrought) {
    Runtime runtime;
    // Longer content than a mere placeholder would show up behind the new block if the file were
    // overwritten without being cut to length.
    testing::writeWithFolders(runtime.dir / "runtime/pellix/vesk/vesk.key", "from the package, longer than nothing");
    testing::writeWithFolders(runtime.dir / "runtime/pellix/vesk/vesk.crt", "from the package");
    ASSERT_TRUE(loopbackTLS(runtime.root));
    for (const auto& [path, label] : {std::pair{runtime.key, "PRIVATE KEY"}, std::pair{runtime.crt, "CERTIFICATE"}}) {
        const std::string pem = contents(path);
        const std::string begin = std::string("-----BEGIN ") + label + "-----\n";
        const std::string end = std::string("-----END ") + label + "-----\n";
        ASSERT_TRUE(pem.starts_with(begin)) << pem;
        ASSERT_TRUE(pem.ends_with(end)) << pem;
        // The next run of dashes after the BEGIN line has to be the start of the END line; an
        // earlier one would mean a second block.
        EXPECT_EQ(pem.find("-----", begin.size()), pem.size() - end.size()) << "one block only";
        EXPECT_EQ(pem.find('\r'), std::string::npos);
        const std::string body = pem.substr(begin.size(), pem.size() - begin.size() - end.size());
        std::size_t lineStart = 0;
        // Walks the base64 body line by line. Each line has 64 characters except that the last may
        // be shorter, though not empty. With 100 characters the breaks are at 64 and 101: the
        // first line has length 64, the second 101 - 65 = 36, and 101 + 1 equals the body size of
        // 102.
        for (std::size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', lineStart)) {
            const std::size_t length = at - lineStart;
            EXPECT_TRUE(length == 64 || (length > 0 && length < 64 && at + 1 == body.size())) << length;
            lineStart = at + 1;
        }
        // Nothing may follow the last line break, so the body has to end with one.
        EXPECT_EQ(lineStart, body.size());
    }
}

TEST(LoopbackTls, MissingFolderFailsOnTheKeyFileAndWritesNothing) {
    TestDir dir;
    // Only the parent is made; the vesk folder is left out on purpose.
    ASSERT_TRUE(platform::createDirectories(dir / "runtime/pellix"));
    const Status status = loopbackTLS(dir / "runtime");
    ASSERT_FALSE(status);
    EXPECT_TRUE(platform::isNotFound(status.error())) << status.error().text();
    // The key is the first file to be written, so its path is the one in the error.
    EXPECT_NE(status.error().text().find(dir / "runtime/pellix/vesk/vesk.key"), std::string::npos)
        << status.error().text();
    EXPECT_FALSE(exists(dir / "runtime/pellix/vesk"));
}

// The openssl command-line tool as an independent judge of what was written.
class OpensslOracle : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests need no check of their
    // own.
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the openssl command-line tool is checked only in the native build";
#else
        if (run("openssl version").first != 0) GTEST_SKIP() << "no openssl command-line tool";
#endif
    }

    // Exit status and output (standard output and error) of a shell command.
    std::pair<int, std::string> run(const std::string& command) {
        const std::string out = scratch_ / "out.txt";
        // Each call overwrites the same out.txt, so the output is read back before returning. For
        // a pipeline, both the redirection and the status belong to its last command.
        const int status = std::system((command + " > '" + out + "' 2>&1").c_str());
        return {status, contents(out)};
    }

    // Records a failure but does not end the test, so the caller goes on with whatever was printed
    // and cleanup after it is still reached.
    std::string ok(const std::string& command) {
        auto [status, output] = run(command);
        EXPECT_EQ(status, 0) << command << "\n" << output;
        return output;
    }

    // The first DNS name with its wildcard label filled in.
    static std::string hostName() {
        // A client has to ask for a concrete host, so "*.example.test" becomes
        // "loopback.example.test". Only the asterisk is replaced; a name without a wildcard is
        // returned as it is.
        std::string name(build::kLoopbackDnsNames[0]);
        if (name.starts_with("*.")) name.replace(0, 1, "loopback");
        return name;
    }

    TestDir scratch_;
};

TEST_F(OpensslOracle, CertificateHoldsExactlyTheFieldsAndExtensions) {
    Runtime runtime;
    ASSERT_TRUE(loopbackTLS(runtime.root, at(moment(2028y / 2 / 29, 12h, 34min, 56s))));
    const std::string text = ok("openssl x509 -noout -text -in '" + runtime.crt + "'");
    // The first DNS name is the common name of both issuer and subject, as the certificate is
    // issued by itself.
    const std::string cn = std::string(build::kLoopbackDnsNames[0]);
    std::string names;
    // Joins the names the way openssl prints them, such as "DNS:a, DNS:b", so their order is
    // checked as well.
    for (std::string_view name : build::kLoopbackDnsNames)
        names += (names.empty() ? "DNS:" : ", DNS:") + std::string(name);
    // Each piece may stand anywhere in the output. The line break at the end of some of them pins
    // the end of the value: a further name or key usage after the expected ones would not match.
    for (const std::string& line : {
             std::string("Version: 3 (0x2)"),
             std::string("Signature Algorithm: sha256WithRSAEncryption"),
             "Issuer: CN = " + cn + "\n",
             "Subject: CN = " + cn + "\n",
             std::string("Not Before: Feb 29 11:34:56 2028 GMT"),
             std::string("Not After : Mar  1 12:34:56 2033 GMT"),
             std::string("Public-Key: (2048 bit)"),
             std::string("Exponent: 65537 (0x10001)"),
             std::string("X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment\n"),
             std::string("X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n"),
             "X509v3 Subject Alternative Name: \n                " + names + "\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    }
    // The search above would not notice an additional extension, so the labels are counted too.
    std::size_t extensions = 0;
    for (std::size_t at = text.find("X509v3 "); at != std::string::npos; at = text.find("X509v3 ", at + 1))
        ++extensions;
    EXPECT_EQ(extensions, 4u) << "the section header and three extensions\n" << text;

    // After 2049 the time is a GeneralizedTime, before it a UTCTime.
    Runtime late;
    // The start in 2047 and the end in 2052 lie on either side of the 2049 limit, so one
    // certificate shows both encodings: a two-digit year in the first, four digits in the second.
    ASSERT_TRUE(loopbackTLS(late.root, at(moment(2047y / 1 / 2, 3h, 4min, 5s))));
    const std::string asn1 = ok("openssl asn1parse -in '" + late.crt + "'");
    EXPECT_NE(asn1.find("UTCTIME           :470102020405Z"), std::string::npos) << asn1;
    EXPECT_NE(asn1.find("GENERALIZEDTIME   :20520102030405Z"), std::string::npos) << asn1;
}

TEST_F(OpensslOracle, KeyAndCertificateBelongTogetherAndVerify) {
    Runtime runtime;
    ASSERT_TRUE(loopbackTLS(runtime.root));
    // The certificate serves as its own trust anchor, and -partial_chain lets the verification end
    // there.
    EXPECT_NE(ok("openssl verify -partial_chain -CAfile '" + runtime.crt + "' '" + runtime.crt + "'").find(": OK"),
              std::string::npos);
    EXPECT_NE(ok("openssl pkey -check -noout -in '" + runtime.key + "'").find("Key is valid"), std::string::npos);
    const std::string keyText = ok("openssl pkey -noout -text -in '" + runtime.key + "'");
    EXPECT_NE(keyText.find("Private-Key: (2048 bit, 2 primes)"), std::string::npos) << keyText;
    EXPECT_NE(keyText.find("coefficient:"), std::string::npos) << keyText;
    const std::string info = ok("openssl asn1parse -in '" + runtime.key + "'");
    EXPECT_NE(info.find(":rsaEncryption"), std::string::npos) << info;
    // The public half derived from the key file must equal the one inside the certificate;
    // otherwise a server could not use the pair.
    EXPECT_EQ(ok("openssl pkey -pubout -in '" + runtime.key + "'"),
              ok("openssl x509 -noout -pubkey -in '" + runtime.crt + "'"));
}

// "name=YYYY-MM-DD HH:MM:SSZ" in openssl's ISO 8601 output.
sys_seconds isoTime(const std::string& text, const std::string& name) {
    // A missing name gives the epoch, which then fails the caller's comparisons instead of
    // stopping the test here.
    const auto at = text.find(name + "=");
    if (at == std::string::npos) return {};
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // The + 1 steps over the equals sign. The trailing Z is left unread, as the result is in UTC
    // anyway.
    std::sscanf(text.c_str() + at + name.size() + 1, "%d-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &se);
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{se};
}

TEST_F(OpensslOracle, ValidityComesFromOneReadingOfTheClock) {
    Runtime runtime;
    // The two readings bracket the one made inside the call. They are rounded down because the
    // certificate holds whole seconds.
    const auto before = floor<seconds>(system_clock::now());
    ASSERT_TRUE(loopbackTLS(runtime.root));
    const auto after = floor<seconds>(system_clock::now());
    const std::string dates = ok("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in '" + runtime.crt + "'");
    const sys_seconds notBefore = isoTime(dates, "notBefore");
    EXPECT_GE(notBefore, before - 1h) << dates;
    EXPECT_LE(notBefore, after - 1h) << dates;
    // Adding the hour back recovers the reading behind notBefore, and notAfter must follow from
    // that same second. Two separate readings could fall on either side of a second's boundary and
    // disagree.
    EXPECT_EQ(isoTime(dates, "notAfter"), certificateValidity(notBefore + 1h).notAfter) << dates;
}

// Every tree gets a key and serial of its own: from two calls, and from an
// identity made in advance that writes a second tree (one built again after
// a patch was given up), whose key must still match its certificate.
TEST_F(OpensslOracle, EveryTreeGetsItsOwnKeyAndSerial) {
    // The first two trees come from separate loopbackTLS calls, the last two from one
    // LoopbackIdentity written twice.
    Runtime trees[4];
    ASSERT_TRUE(loopbackTLS(trees[0].root));
    ASSERT_TRUE(loopbackTLS(trees[1].root));
    LoopbackIdentity identity;
    ASSERT_TRUE(identity.write(trees[2].root));
    ASSERT_TRUE(identity.write(trees[3].root));
    for (const char* field : {"-serial", "-modulus"}) {
        std::set<std::string> seen;
        for (const Runtime& tree : trees) {
            seen.insert(ok(std::string("openssl x509 -noout ") + field + " -in '" + tree.crt + "'"));
        }
        // A set drops duplicates, so four entries mean that no two trees share the value.
        EXPECT_EQ(seen.size(), std::size(trees)) << field;
    }
    for (const Runtime& tree : std::span(trees).last(2)) {
        EXPECT_EQ(ok("openssl pkey -pubout -in '" + tree.key + "'"),
                  ok("openssl x509 -noout -pubkey -in '" + tree.crt + "'"));
    }
}

TEST_F(OpensslOracle, ServesATlsHandshakeThatVerifiesTheHostName) {
    Runtime runtime;
    ASSERT_TRUE(loopbackTLS(runtime.root));
    // The server is started on port 0, which lets the system pick a free port; the number is then
    // read from this log.
    const std::string log = scratch_ / "server.log";
    const std::string pidFile = scratch_ / "server.pid";
    // One connection answered with a status page, then the server exits; the
    // timeout and the kill below stop it whatever happens.
    ASSERT_EQ(
        std::system(("timeout 60 openssl s_server -accept 127.0.0.1:0 -naccept 1 -www -cert '" + runtime.crt +
                     "' -key '" + runtime.key + "' > '" + log + "' 2>&1 < /dev/null & echo $! > '" + pidFile + "'")
                        .c_str()),
        0);
    std::string port;
    // Polls for up to 200 times 50 ms, about ten seconds. The line break after the port is
    // required so that a half-written number is not taken.
    for (int i = 0; i < 200 && port.empty(); ++i) {
        const std::string text = contents(log);
        if (const auto at = text.find("ACCEPT 127.0.0.1:");
            at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port = text.substr(at + 17, text.find('\n', at) - at - 17);
        } else {
            std::this_thread::sleep_for(50ms);
        }
    }
    // No ASSERT from here on: returning early would pass over the kill below. A port that never
    // appeared is reported after it, together with the log.
    if (!port.empty()) {
        // With -verify_return_error a failed verification breaks off the handshake, so it shows in
        // the exit status as well as in the text.
        const std::string client =
            ok("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 60 openssl s_client -brief -connect 127.0.0.1:" + port +
               " -servername " + hostName() + " -verify_hostname " + hostName() + " -verify_return_error -CAfile '" +
               runtime.crt + "'");
        EXPECT_NE(client.find("Verification: OK"), std::string::npos) << client;
        // openssl names the certificate name that matched.
        EXPECT_NE(client.find("Verified peername: " + std::string(build::kLoopbackDnsNames[0])), std::string::npos)
            << client;
    }
    (void)std::system(("kill $(cat '" + pidFile + "') 2>/dev/null").c_str());
    EXPECT_FALSE(port.empty()) << contents(log);
}

}  // namespace
}  // namespace ulmor::launcher
