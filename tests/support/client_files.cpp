/*
 * Writes small client files whose text names their folder and file, so copies in different folders
 * differ.
 */
#include "tests/support/client_files.h"

namespace ulmor::testing {

void writeClientFolder(const TestDir& dir, const std::string& folder, std::string_view leaveOut) {
    for (const std::string_view name : kClientFiles) {
        if (name != leaveOut) dir.write(folder + "/" + std::string(name), folder + ":" + std::string(name));
    }
}

}  // namespace ulmor::testing
