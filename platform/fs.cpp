// The whole-file operations, the same on every system: built on File.
#include "platform/fs.h"

namespace ulmor::platform {

Result<std::string> readFile(std::string_view path) {
    auto file = File::openRead(path);
    if (!file) return fail(file.error());
    std::string data;
    char buffer[65536];
    for (;;) {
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
    if (auto written = file->write(data); !written) return written;
    if (durability == Durability::Flush) {
        if (auto synced = file->sync(); !synced) return synced;
    }
    return file->close();
}

Status replaceFile(std::string_view path, std::string_view data, unsigned mode) {
    if (auto found = linkAttributes(path); found && !found->directory) {
        if (auto removed = removeAll(path); !removed) return removed;
    }
    return writeFile(path, data, mode);
}

}  // namespace ulmor::platform
