#include "crypto/init.h"

#include <gcrypt.h>

#include <cstdarg>
#include <string>

namespace ulmor::crypto {

namespace {

// libgcrypt would write its notes to standard error (under Windows its
// entropy gatherer asks for disk statistics on every run). Our callers
// report failures through their own errors, and standard error carries
// only those.
void discardLog(void*, int, const char*, va_list) {}

Status startLibrary() {
    gcry_set_log_handler(discardLog, nullptr);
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

Status initialise() {
    static const Status result = startLibrary();
    return result;
}

}  // namespace ulmor::crypto
