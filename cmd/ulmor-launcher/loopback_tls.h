// A fresh TLS server identity for every installed release: an RSA-2048 key
// and a self-signed certificate for the built-in loopback DNS names, written
// as "pellix/vesk/vesk.key" and "pellix/vesk/vesk.crt" into the release tree.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string_view>

#include "base/error.h"
#include "crypto/rsa.h"

namespace ulmor::launcher {

// The folder "pellix/vesk" must already exist inside `runtimeDirectory`.
[[nodiscard]] Status loopbackTLS(std::string_view runtimeDirectory);

// The same with the clock given, for tests of the validity interval.
using Clock = std::function<std::chrono::system_clock::time_point()>;
[[nodiscard]] Status loopbackTLS(std::string_view runtimeDirectory, const Clock& clock);

// The identity of the release one installation builds. Its key's random
// prime search, most of the identity's cost, runs on a thread of its own
// from construction on, alongside the download and the unpacking; the
// destructor waits for it, so none outlives the installation.
class LoopbackIdentity {
public:
    LoopbackIdentity();
    ~LoopbackIdentity();
    LoopbackIdentity(const LoopbackIdentity&) = delete;
    LoopbackIdentity& operator=(const LoopbackIdentity&) = delete;

    // loopbackTLS with the key made in advance. That key goes into one tree
    // only: a tree built again (a patch given up) gets a new one.
    [[nodiscard]] Status write(std::string_view runtimeDirectory);

private:
    std::future<Result<crypto::RsaKey>> key_;
};

struct Validity {
    std::chrono::sys_seconds notBefore;
    std::chrono::sys_seconds notAfter;
};

// One hour before `now` to five calendar years after it; 29 February rolls
// over to 1 March.
[[nodiscard]] Validity certificateValidity(std::chrono::system_clock::time_point now);

}  // namespace ulmor::launcher
