/*
 * Wraps a libgcrypt hash handle that create opens, after initialise, and that one Sha256 owns at a
 * time. Data goes in through update, and finish reads the digest and resets the handle for the
 * next message. A moved-from hasher has a null handle and may only be destroyed or assigned to.
 */
#include "crypto/sha256.h"

#include <gcrypt.h>

#include <cstring>
#include <utility>

#include "base/hex.h"
#include "crypto/init.h"

namespace ulmor::crypto {

namespace {
gcry_md_hd_t hd(void* handle) noexcept { return static_cast<gcry_md_hd_t>(handle); }
}  // namespace

Result<Sha256> Sha256::create() {
    if (auto st = initialise(); !st) return std::unexpected(st.error());
    gcry_md_hd_t handle = nullptr;
    if (const gcry_error_t err = gcry_md_open(&handle, GCRY_MD_SHA256, 0); err != 0) {
        return fail(std::string("SHA-256 unavailable: ") + gcry_strerror(err));
    }
    return Sha256(handle);
}

Sha256::Sha256(Sha256&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        // The old handle is closed first, or it would leak when overwritten.
        if (handle_ != nullptr) gcry_md_close(hd(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Sha256::~Sha256() {
    if (handle_ != nullptr) gcry_md_close(hd(handle_));
}

void Sha256::update(std::string_view bytes) noexcept {
    // An empty view may carry a null pointer, so it is not passed on.
    if (!bytes.empty()) gcry_md_write(hd(handle_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() noexcept {
    Sha256Digest digest{};
    gcry_md_final(hd(handle_));
    // The digest lies in the handle's memory, so it is copied before the reset.
    std::memcpy(digest.data(), gcry_md_read(hd(handle_), GCRY_MD_SHA256), digest.size());
    gcry_md_reset(hd(handle_));
    return digest;
}

std::string Sha256::finishHex() {
    const Sha256Digest digest = finish();
    return toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> sha256Hex(std::string_view bytes) {
    auto hasher = Sha256::create();
    if (!hasher) return std::unexpected(hasher.error());
    hasher->update(bytes);
    return hasher->finishHex();
}

}  // namespace ulmor::crypto
