// The operations that are the same on every system: whole files, built on
// File, and the retrying move and delete.
#include "platform/fs.h"

#include "platform/retry.h"

namespace ulmor::platform {

Result<std::string> readFile(std::string_view path) {
    auto file = File::openRead(path);
    if (!file) return fail(file.error());
    std::string data;
    char buffer[65536];
    for (;;) {
        // The bytes collected so far are the next offset, so short reads are harmless and only 0
        // ends the loop.
        auto n = file->readAt(data.size(), buffer, sizeof buffer);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        data.append(buffer, *n);
    }
    return data;
}

Status writeFile(std::string_view path, std::string_view data, unsigned mode, Durability durability) {
    auto file = File::create(path, mode, File::Create::Truncate);
    if (!file) return fail(file.error());
    // On this return the File destructor closes the file, and whatever was written stays at the
    // path.
    if (auto written = file->write(data); !written) return written;
    return file->close(durability);
}

Status renameRetrying(std::string_view from, std::string_view to) {
    return retryWhileBusy([&] { return rename(from, to); });
}

Status removeAllRetrying(std::string_view path) {
    // Repeating after a partial delete works because removeAll() treats a missing path as success.
    return retryWhileBusy([&] { return removeAll(path); });
}

Status replaceFile(std::string_view path, std::string_view data, unsigned mode, Durability durability) {
    // A failed lookup, as for a missing path, is not reported here; writeFile() then succeeds or
    // gives the error. A folder is left alone, never deleted.
    if (auto found = linkAttributes(path); found && !found->directory) {
        if (auto removed = removeAll(path); !removed) return removed;
    }
    return writeFile(path, data, mode, durability);
}

}  // namespace ulmor::platform
