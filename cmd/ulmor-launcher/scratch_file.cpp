#include "cmd/ulmor-launcher/scratch_file.h"

#include "platform/fs.h"

namespace ulmor::launcher {

std::optional<std::string> readScratchFile(const std::string& path, std::size_t limit) {
    auto attributes = platform::linkAttributes(path);
    if (!attributes || attributes->link || attributes->directory) return std::nullopt;
    auto file = platform::File::openRead(path);
    if (!file) return std::nullopt;
    auto size = file->size();
    if (!size || *size > limit) return std::nullopt;
    // One byte more than the size: a file that grows meanwhile shows.
    std::string text(static_cast<std::size_t>(*size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        auto n = file->readAt(filled, text.data() + filled, text.size() - filled);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        filled += *n;
    }
    if (filled > *size) return std::nullopt;
    text.resize(filled);
    return text;
}

Status replaceScratchFile(std::string_view folder, std::string_view name, std::string_view text) {
    const std::string target = platform::joinPath({folder, name});
    const std::string staged = target + ".new";
    // Removed as themselves: a link planted under either name is never
    // written through, and a folder would stop the rename.
    if (auto removed = platform::removeAll(staged); !removed) return removed;
    // Flushed before the rename: after a power cut the file is the old one
    // or the whole new one.
    if (auto written = platform::writeFile(staged, text, 0600, platform::Durability::Flush); !written) return written;
    if (auto attributes = platform::linkAttributes(target); attributes && (attributes->link || attributes->directory)) {
        if (auto removed = platform::removeAll(target); !removed) return removed;
    }
    return platform::renameRetrying(staged, target);
}

}  // namespace ulmor::launcher
