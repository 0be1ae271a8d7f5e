// The code signature a program file carries (Authenticode on Windows):
// whether it has one, whether the system trusts it, and who signed it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::platform {

struct CodeSignature {
    bool present = false;  // the file carries an embedded signature
    bool trusted = false;  // the system's trust check accepts it
    std::string signer;    // the DER bytes of the certificate that signed it
};

// POSIX programs carry no such signature: always nothing present. Windows:
// the signer is read from the signature whether or not it is trusted; the
// trust check uses only what is on this machine (no revocation lookup on
// the network). Fails when the file cannot be read.
[[nodiscard]] Result<CodeSignature> readCodeSignature(std::string_view path);

}  // namespace ulmor::platform
