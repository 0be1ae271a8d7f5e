// Packing a client folder into the ZIP form that the launcher unpacks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ulmor::publish {

struct PackageFile {
    std::string name;  // relative, "/" separators
    std::string path;  // on disk
    unsigned mode = 0;
};

// Every file beneath the folder, sorted by name (byte order). Folders are
// entered; a symbolic link, junction or special file fails with
// "refusing symbolic link %q" / "refusing special file %q" (the path on
// disk): a client package holds plain files only, so an empty folder is
// left out; `emptyFolders`, when given, gets their names ("a/b/"), sorted.
[[nodiscard]] Result<std::vector<PackageFile>> listPackageFiles(std::string_view folder,
                                                                std::vector<std::string>* emptyFolders = nullptr);

// Writes the files of the folder to a new archive at `out`, which replaces
// an older file there only once it is whole. Nothing is created when the
// folder cannot be listed. `emptyFolders` as for listPackageFiles.
[[nodiscard]] Status packFolder(std::string_view folder, std::string_view out,
                                std::vector<std::string>* emptyFolders = nullptr);

}  // namespace ulmor::publish
