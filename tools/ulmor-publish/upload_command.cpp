// ulmor-publish upload --cdn DIR --to REMOTE
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"

namespace ulmor::publish {

int uploadCommand(std::span<const std::string> /*args*/) { return reportUsage("upload", "not built yet"); }

}  // namespace ulmor::publish
