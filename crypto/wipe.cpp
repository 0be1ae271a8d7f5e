/*
 * Zeroes a string's bytes through a volatile pointer, then empties it.
 */
#include "crypto/wipe.h"

namespace ulmor::crypto {

void wipe(std::string& secret) noexcept {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace ulmor::crypto
