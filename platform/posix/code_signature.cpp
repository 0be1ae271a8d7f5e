/*
 * Reports a default CodeSignature for a path that exists, and the lookup error otherwise.
 */
#include "platform/code_signature.h"

#include "platform/fs.h"

namespace ulmor::platform {

Result<CodeSignature> readCodeSignature(std::string_view path) {
    if (auto found = lookup(path); !found) return fail(found.error());
    return CodeSignature{};
}

}  // namespace ulmor::platform
