// Standard input as a byte stream, for tools that read "-".
#pragma once

#include "base/stream.h"

namespace ulmor::platform {

class StandardInput final : public Reader {
public:
    // Error: "read standard input: message".
    Result<std::size_t> read(char* data, std::size_t size) override;
};

}  // namespace ulmor::platform
