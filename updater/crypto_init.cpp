#include "updater/crypto_init.h"

#include <gcrypt.h>

#include <string>

namespace ulmor::updater {

namespace {

Status initialise() {
    // gcry_check_version must be the first call into libgcrypt; it also
    // initialises the library's internal state.
    const char* loaded = gcry_check_version(GCRYPT_VERSION);
    if (loaded == nullptr) {
        const char* actual = gcry_check_version(nullptr);
        return fail(std::string("libgcrypt initialisation failed: version ") + (actual ? actual : "?") + ", need " +
                    GCRYPT_VERSION);
    }
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) return {};
    // No secure memory: the keys we handle come from a file (the release
    // key) or go to one at once (the loopback TLS key), so locked pages would
    // protect nothing, and locking them needs privileges a player lacks.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return {};
}

}  // namespace

Status initCrypto() {
    static const Status result = initialise();
    return result;
}

}  // namespace ulmor::updater

#if defined(__SANITIZE_ADDRESS__)
// With secure memory on, libgcrypt's RSA key generation leaves one block
// (128 KiB) that it keeps for the life of the process where the leak checker
// cannot follow it. It is allocated once, so reporting it would only hide
// real leaks behind a failure every key-generating test shares.
// Quietly: tests read the standard error of the programs they run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgcrypt.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

