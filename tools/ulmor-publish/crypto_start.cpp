#include "tools/ulmor-publish/crypto_start.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"
#include "updater/crypto_init.h"

namespace ulmor::publish {

namespace {

// libgcrypt's entropy gatherer on Windows notes missing disk statistics
// ("you should run 'diskperf -y'") on standard error; a tool whose output
// is read by scripts keeps only the library's real errors there.
void logHandler(void*, int level, const char* format, va_list args) {
    if (level < GCRY_LOG_ERROR) return;
    char text[1024];
    if (std::vsnprintf(text, sizeof text, format, args) > 0) platform::writeStderr(text);
}

}  // namespace

Status startCrypto() {
    static const bool quiet = [] {
        gcry_set_log_handler(logHandler, nullptr);
        return true;
    }();
    (void)quiet;
    return updater::initCrypto();
}

}  // namespace ulmor::publish
