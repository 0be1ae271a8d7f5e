// The patch index reader on arbitrary bytes, as a run reads "patch.json"
// from a signed patch package. Checks, besides "no crash, no sanitizer
// report": an accepted index keeps within the package bounds, every name
// and source passes the package's name rules, a source in the patch lies
// under its files folder, and the index survives being written and read
// back unchanged, written the same way again.
// Seeds (corpus/patch_index/): indexes as the release tool writes them (a
// file from the patch, one from the old release, an executable, none),
// with members reordered, repeated or missing, a source outside the files
// folder, an oversized file, a bad digest and an unknown schema.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package/patch_index.h"
#include "package/unpack.h"
#include "updater/text_forms.h"

namespace {

using namespace ulmor::package;

void check(bool ok) {
    if (!ok) std::abort();
}

void checkBounds(const PatchIndex& index) {
    check(index.files.size() <= kMaxPackageEntries);
    check(ulmor::updater::isDigestText(index.oldSha256));
    check(ulmor::updater::isVersionText(index.oldVersion));
    std::uint64_t total = 0;
    for (const PatchFile& file : index.files) {
        check(file.size <= kMaxEntrySize);
        total += file.size;
        check(ulmor::updater::isDigestText(file.sha256));
        check(admitName(file.name).has_value());
        check(admitName(file.source).has_value());
        if (file.from == PatchFile::From::Patch) check(file.source.starts_with(kPatchFilesFolder));
    }
    check(total <= kMaxPackageSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    auto index = parsePatchIndex(data);
    if (!index) return 0;
    checkBounds(*index);
    const std::string written = encodePatchIndex(*index);
    auto again = parsePatchIndex(written);
    check(again.has_value() && *again == *index);
    check(encodePatchIndex(*again) == written);
    return 0;
}
