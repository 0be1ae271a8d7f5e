#include "platform/startup.h"

namespace ulmor::platform {

void hardenProcess() noexcept {}

}  // namespace ulmor::platform
