#include "tools/ulmor-publish/package.h"

#include <algorithm>

#include "base/quote.h"
#include "package/zip_writer.h"
#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/atomic_file.h"

namespace ulmor::publish {

namespace {

Status collect(const std::string& folder, const std::string& prefix, std::vector<PackageFile>& files,
               std::vector<std::string>& emptyFolders) {
    auto entries = platform::listDirectory(folder);
    if (!entries) return fail(entries.error());
    if (entries->empty() && !prefix.empty()) emptyFolders.push_back(prefix);
    for (const platform::DirectoryEntry& entry : *entries) {
        const std::string path = platform::joinPath({folder, entry.name});
        const std::string name = prefix + entry.name;
        switch (entry.kind) {
            case platform::EntryKind::File: files.push_back({name, path, entry.mode}); break;
            case platform::EntryKind::Directory:
                if (auto done = collect(path, name + "/", files, emptyFolders); !done) return done;
                break;
            case platform::EntryKind::Link: return fail("refusing symbolic link " + quote(path));
            case platform::EntryKind::Other: return fail("refusing special file " + quote(path));
        }
    }
    return {};
}

Status writeArchive(const std::vector<PackageFile>& files, platform::File& out) {
    package::ZipWriter zip(out);
    for (const PackageFile& file : files) {
        auto in = platform::File::openRead(file.path);
        if (!in) return fail(in.error());
        auto size = in->size();
        if (!size) return fail(size.error());
        platform::FileReader reader(*in);
        if (auto added = zip.add(file.name, file.mode, reader, *size); !added) return added;
    }
    return zip.finish();
}

}  // namespace

Result<std::vector<PackageFile>> listPackageFiles(std::string_view folder, std::vector<std::string>* emptyFolders) {
    std::vector<PackageFile> files;
    std::vector<std::string> empty;
    if (auto done = collect(std::string(folder), "", files, empty); !done) return fail(done.error());
    std::ranges::sort(files, {}, &PackageFile::name);
    std::ranges::sort(empty);
    if (emptyFolders != nullptr) *emptyFolders = std::move(empty);
    return files;
}

Status packFolder(std::string_view folder, std::string_view out, std::vector<std::string>* emptyFolders) {
    // An archive growing inside the folder being packed would pack itself.
    auto absoluteFolder = platform::absolutePath(folder);
    if (!absoluteFolder) return fail(absoluteFolder.error());
    auto absoluteOut = platform::absolutePath(out);
    if (!absoluteOut) return fail(absoluteOut.error());
    if (absoluteOut->starts_with(*absoluteFolder + platform::kPathSeparator)) {
        return fail("the package " + quote(out) + " must not lie inside the folder " + quote(folder));
    }
    auto files = listPackageFiles(folder, emptyFolders);
    if (!files) return fail(files.error());
    return replaceFileAtomically(out, [&](platform::File& file) { return writeArchive(*files, file); });
}

}  // namespace ulmor::publish
