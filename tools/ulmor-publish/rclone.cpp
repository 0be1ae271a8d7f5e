/*
 * Runs rclone as a child process and turns its exit status into results. The rclone function
 * leaves the output on the tool's own and takes only status 0 as success. The reads go through
 * runQuietly, which logs into the scratch folder, and each decides which nonzero statuses are
 * answers and not failures. Both comparisons let rclone write a list file, which releasePaths
 * turns into CDN paths. Calls on one scratch folder share its log and list files, so they must not
 * overlap.
 */
#include "tools/ulmor-publish/rclone.h"

#include "platform/fs.h"
#include "platform/run_program.h"
#include "platform/system_error.h"

namespace ulmor::publish {

namespace {

constexpr std::string_view kRclone = "rclone";
// rclone's exit statuses for a missing folder and a missing file.
constexpr int kDirectoryNotFound = 3;
constexpr int kFileNotFound = 4;
// rclone check: differences found.
constexpr int kDifferencesFound = 1;

// An error result means rclone could not be run at all. An rclone that ran and failed comes back
// as a plain status, for the caller to judge.
Result<int> runQuietly(const ScratchFolder& scratch, std::vector<std::string> args) {
    // One attempt only: by default rclone repeats a failed run, and a check that merely found
    // differences counts as failed.
    args.insert(args.end(), {"--retries", "1", "--log-file", scratch.at("rclone.log")});
    auto status = platform::runProgram(kRclone, args);
    if (!status) return fail(Error::wrap("rclone is needed for uploads (Debian package rclone)", status.error()));
    return *status;
}

// The last line rclone logged, for an error that says why.
std::string lastLogLine(const ScratchFolder& scratch) {
    // This runs while another error is being reported, so an unreadable log becomes text and does
    // not replace that error.
    auto log = platform::readFile(scratch.at("rclone.log"));
    if (!log) return "no log";
    std::string text = *log;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // With the trailing line breaks gone, the last '\n' stands just before the last line:
    // "one\ntwo\n" gives "two". A single line is returned whole.
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

Error failed(const ScratchFolder& scratch, const std::string& what, int status) {
    return Error("rclone could not " + what + " (exit status " + std::to_string(status) + "): " + lastLogLine(scratch));
}

// Lines of a list rclone wrote, each with "releases/" in front.
Result<std::vector<std::string>> releasePaths(const std::string& file) {
    auto text = platform::readFile(file);
    if (!text) {
        // A list file that does not exist counts as an empty list; other read errors are passed
        // on.
        if (platform::isNotFound(text.error())) return std::vector<std::string>{};
        return fail(text.error());
    }
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        // Empty lines are skipped, and a last line without '\n' still counts: "1.2.0/a\n\n1.2.0/b"
        // gives releases/1.2.0/a and releases/1.2.0/b.
        if (end > start) paths.push_back("releases/" + text->substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

}  // namespace

std::string below(const std::string& remote, std::string_view name) {
    // "cdn:" must become "cdn:releases": on some remotes "cdn:/releases" is an absolute path,
    // another place.
    if (remote.ends_with('/') || remote.ends_with(':')) return remote + std::string(name);
    return remote + "/" + std::string(name);
}

// Needs at least one argument, the subcommand first, because the error text reads args.front().
Status rclone(std::vector<std::string> args) {
    auto status = platform::runProgram(kRclone, args);
    if (!status) return fail(Error::wrap("rclone is needed for uploads (Debian package rclone)", status.error()));
    if (*status != 0) return fail("rclone " + args.front() + " failed with exit status " + std::to_string(*status));
    return {};
}

Result<std::optional<std::string>> readRemoteFile(const ScratchFolder& scratch, const std::string& remote,
                                                  std::string_view name) {
    const std::string copy = scratch.at("remote-" + std::string(name));
    const std::string source = below(remote, name);
    // copyto takes the target as the file's own name, where copy would make a folder of it.
    auto status = runQuietly(scratch, {"copyto", source, copy});
    if (!status) return fail(status.error());
    // Tested before the general failure below, so that a missing file is an answer and not an
    // error.
    if (*status == kDirectoryNotFound || *status == kFileNotFound) return std::nullopt;
    if (*status != 0) return fail(failed(scratch, "read " + source, *status));
    auto bytes = platform::readFile(copy);
    if (!bytes) return fail(bytes.error());
    return *std::move(bytes);
}

Result<std::vector<std::string>> differingReleaseFiles(const ScratchFolder& scratch, const std::string& cdn,
                                                       const std::string& remote) {
    const std::string list = scratch.at("differ.txt");
    // The CDN folder is the source and the remote the destination; with --one-way, files only the
    // remote has do not count as differences.
    auto status = runQuietly(scratch, {"check", "--one-way", "--differ", list, platform::joinPath({cdn, "releases"}),
                                       below(remote, "releases")});
    if (!status) return fail(status.error());
    if (*status != 0 && *status != kDifferencesFound) {
        return fail(failed(scratch, "compare " + below(remote, "releases"), *status));
    }
    return releasePaths(list);
}

Result<std::vector<std::string>> remoteReleaseFiles(const ScratchFolder& scratch, const std::string& remote) {
    // Every remote file is missing from an empty folder: rclone check lists
    // them in a file, where a listing would go to standard output.
    const std::string list = scratch.at("remote-files.txt");
    const std::string empty = scratch.at("empty");
    if (auto made = platform::createDirectories(empty, 0700); !made) return fail(made.error());
    // Here the remote is the source, the reverse of differingReleaseFiles, so the folder compared
    // with must stay empty for the list to be complete.
    auto status =
        runQuietly(scratch, {"check", "--one-way", "--missing-on-dst", list, below(remote, "releases"), empty});
    if (!status) return fail(status.error());
    if (*status == kDirectoryNotFound) return std::vector<std::string>{};
    if (*status != 0 && *status != kDifferencesFound)
        return fail(failed(scratch, "list " + below(remote, "releases"), *status));
    return releasePaths(list);
}

}  // namespace ulmor::publish
