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
    // Private keys (ulmor-publish, the loopback TLS key) live in secure
    // memory when the system lets us lock it; without the privilege the
    // pool still works, so the warning is only noise.
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return {};
}

}  // namespace

Status initCrypto() {
    static const Status result = initialise();
    return result;
}

}  // namespace ulmor::updater
