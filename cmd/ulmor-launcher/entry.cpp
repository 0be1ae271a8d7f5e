#include "cmd/ulmor-launcher/entry.h"

namespace ulmor::launcher {

int entry(const std::vector<std::string>&) { return 0; }

}  // namespace ulmor::launcher
