// Program entry of the launcher: the command line as UTF-8, then the run.
#include <string>
#include <vector>

#include "cdn_settings_values.h"
#include "cmd/ulmor-launcher/entry.h"
#include "platform/startup.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    ulmor::platform::hardenProcess();
    return ulmor::launcher::entry(ulmor::platform::argumentsFromWide(argc, argv), ulmor::launcher::kBuiltInCdn);
}
#else
int main(int argc, char** argv) {
    ulmor::platform::hardenProcess();
    return ulmor::launcher::entry(std::vector<std::string>(argv, argv + argc), ulmor::launcher::kBuiltInCdn);
}
#endif
