// Program entry of ulmor-publish: the command line as UTF-8, then the subcommand.
#include <string>
#include <vector>

#include "platform/startup.h"
#include "tools/ulmor-publish/entry.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    ulmor::platform::hardenProcess();
    return ulmor::publish::entry(ulmor::platform::argumentsFromWide(argc, argv));
}
#else
int main(int argc, char** argv) {
    ulmor::platform::hardenProcess();
    return ulmor::publish::entry(std::vector<std::string>(argv, argv + argc));
}
#endif
