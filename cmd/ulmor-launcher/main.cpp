// Program entry of the launcher: the command line as UTF-8, then the run.
#include <string>
#include <vector>

#include "cmd/ulmor-launcher/entry.h"
#include "platform/startup.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    ulmor::platform::hardenProcess();
    return ulmor::launcher::entry(ulmor::platform::argumentsFromWide(argc, argv));
}
#else
int main(int argc, char** argv) {
    ulmor::platform::hardenProcess();
    return ulmor::launcher::entry(std::vector<std::string>(argv, argv + argc));
}
#endif
