#include "cmd/ulmor-launcher/write_threads.h"

#include <charconv>
#include <string>

#include "package/tree_writer.h"
#include "platform/env.h"

namespace ulmor::launcher {

unsigned writeThreads() {
    const auto text = platform::environmentVariable("ULMOR_UNPACK_THREADS");
    if (!text) return package::defaultWriteThreads();
    unsigned threads = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), threads);
    // Anything else than a whole number in range is not a setting.
    if (error != std::errc{} || end != text->data() + text->size() || threads == 0 ||
        threads > package::kMaxWriteThreads) {
        return package::defaultWriteThreads();
    }
    return threads;
}

}  // namespace ulmor::launcher
