#include "cmd/ulmor-launcher/update_check.h"

namespace ulmor::launcher {

// Until the CDN client and the installer are in place the recorded release
// stays active: the run goes on to start it.
Status updateCheck(std::string_view, Installed&, std::unique_ptr<Reader>&, const CdnSettings&) { return {}; }

}  // namespace ulmor::launcher
