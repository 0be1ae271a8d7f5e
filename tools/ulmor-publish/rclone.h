// rclone, the one way the tool reaches a remote CDN: copies in the order the
// upload needs, and the reads that compare the remote with the CDN folder.
// REMOTE is any rclone remote or local path; rclone's own settings come from
// its config file and RCLONE_* variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tools/ulmor-publish/scratch_folder.h"

namespace ulmor::publish {

// "REMOTE/name", whether REMOTE is a path, "name:" or "name:path".
[[nodiscard]] std::string below(const std::string& remote, std::string_view name);

// Runs rclone with its output on ours (progress and errors as it gives them).
[[nodiscard]] Status rclone(std::vector<std::string> args);

// A remote's file copied into the scratch folder and read; none when the
// remote has no such file. rclone's log goes to the scratch folder, and its
// last line into the error.
[[nodiscard]] Result<std::optional<std::string>> readRemoteFile(const ScratchFolder& scratch, const std::string& remote,
                                                                std::string_view name);

// The files below DIR/releases that REMOTE/releases holds with other bytes
// (by hash where the remote keeps one, else by size), as paths below
// "releases/". Files the remote lacks are not listed.
[[nodiscard]] Result<std::vector<std::string>> differingReleaseFiles(const ScratchFolder& scratch,
                                                                     const std::string& cdn, const std::string& remote);

// Every file below REMOTE/releases, as paths below "releases/"; none when
// the remote holds no releases folder.
[[nodiscard]] Result<std::vector<std::string>> remoteReleaseFiles(const ScratchFolder& scratch,
                                                                  const std::string& remote);

}  // namespace ulmor::publish
