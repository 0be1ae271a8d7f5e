/*
 * Writes a file's new content to a randomly named sibling and renames it over the target as the
 * last step. The copy and write variants only supply a different fill step to the same sequence.
 * Each step runs only if the one before succeeded, and the first error is what the caller
 * receives.
 */
#include "tools/ulmor-publish/atomic_file.h"

#include "base/hex.h"
#include "crypto/random.h"
#include "platform/fs.h"

namespace ulmor::publish {

namespace {

// A name beside the target that no other run picks: a leftover of a killed
// run never blocks a later one.
Result<std::string> temporaryName(std::string_view path) {
    // 8 random bytes give 16 hex digits after ".tmp-".
    auto nonce = crypto::randomBytes(8);
    if (!nonce) return fail(nonce.error());
    return std::string(path) + ".tmp-" + toHex(*nonce);
}

Status copyAll(Reader& source, platform::File& file) {
    std::string buffer(std::size_t{256} * 1024, '\0');
    for (;;) {
        auto n = source.read(buffer.data(), buffer.size());
        if (!n) return fail(n.error());
        if (*n == 0) return {};
        if (auto written = file.write(std::string_view(buffer.data(), *n)); !written) return written;
    }
}

}  // namespace

Status replaceFileAtomically(std::string_view path, const std::function<Status(platform::File&)>& fill,
                             const std::function<Status()>& check) {
    auto name = temporaryName(path);
    if (!name) return fail(name.error());
    const std::string& temporary = *name;
    // Exclusive creation fails if the name already exists, so another run's file is not
    // overwritten.
    auto file = platform::File::create(temporary, 0644, platform::File::Create::Exclusive);
    if (!file) return fail(file.error());
    Status done = fill(*file);
    // Sync comes before the rename, so the target's name does not point at data that has yet to
    // reach the disk.
    if (done) done = file->sync();
    if (done) done = file->close();
    if (done && check) done = check();
    if (done) done = platform::rename(temporary, path);
    // Closed before removal, since Windows can refuse to delete an open file.
    if (!done) {
        (void)file->close();
        (void)platform::removeAll(temporary);
    }
    return done;
}

Status copyFileAtomically(std::string_view path, Reader& source, const std::function<Status()>& check) {
    return replaceFileAtomically(
        path, [&](platform::File& file) { return copyAll(source, file); }, check);
}

Status writeFileAtomically(std::string_view path, std::string_view data) {
    return replaceFileAtomically(path, [&](platform::File& file) { return file.write(data); });
}

}  // namespace ulmor::publish
