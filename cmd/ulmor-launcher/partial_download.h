// {root}/.partial/: the bytes of a download, kept outside any stage so that
// a killed launcher, a closed laptop or a run that gave up leaves them for
// the next run; a finished download stays here too, until its release is
// recorded, so that an installation stopped after it needs no second one.
// One artifact at a time: its bytes under its SHA-256's name, beside a
// record of the URL they came from, the validator that resumes them and the
// artifact's size. Only for a caller that holds the update lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"
#include "updater/manifest.h"

namespace ulmor::launcher {

inline constexpr char kPartialFolder[] = ".partial";

struct PartialRecord {
    std::string URL;
    std::string Validator;
    std::int64_t Size = 0;
};

// {"URL":"…","Validator":"…","Size":N}, compact.
[[nodiscard]] std::string encodePartialRecord(const PartialRecord& record);
// Exactly the three members, each once and of its type; a size below zero,
// and a validator that is no http::isResumeValidator (the only ones a
// download records), are refused too. An empty validator resumes nothing:
// only whole bytes are kept under it.
[[nodiscard]] Result<PartialRecord> decodePartialRecord(std::string_view bytes);

class PartialDownload {
public:
    // The partial of `artifact`, from `url`, with every other entry of the
    // folder deleted but the regular files named in `keepAlso` (the partial
    // of another artifact of the same update, say). The folder and its
    // entries are scratch state: a link or anything but a real folder or a
    // regular file of one name is removed as itself, never followed, and a
    // record is read to 64 KiB at most. Its bytes are kept when its record
    // names the same URL and size, and there are no more of them than the
    // size (all of them when the record has no validator); else it starts
    // empty. The integrity metadata must have passed its check.
    [[nodiscard]] static Result<PartialDownload> open(std::string_view releaseRoot, const updater::Artifact& artifact,
                                                      std::string_view url, std::span<const std::string> keepAlso = {});

    // Bytes on disk, and the validator that resumes them ("" for none).
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] const std::string& path() const noexcept { return bytesPath_; }
    [[nodiscard]] const std::string& validator() const noexcept { return record_.Validator; }

    // Reads kept bytes back, from `offset`.
    [[nodiscard]] Result<std::size_t> readAt(std::uint64_t offset, char* data, std::size_t size);
    // Empties the file for a download from byte 0 that `validator` resumes;
    // without one nothing is recorded, and a later run deletes the bytes.
    [[nodiscard]] Status restart(std::string validator);
    // Appends the bytes; the caller never passes more than the size allows.
    [[nodiscard]] Status append(std::string_view bytes);
    // The file, whole and checked, closed and recorded, so that it is kept
    // even when no validator would resume it: a later attempt reads it back
    // instead of downloading it again.
    [[nodiscard]] Status keep();
    // Bytes and record deleted: the next download starts from zero. The
    // folder goes too once it is empty.
    void discard();

private:
    PartialDownload(std::string folder, std::string_view name, PartialRecord record)
        : folder_(std::move(folder)), bytesPath_(platform::joinPath({folder_, name})), record_(std::move(record)) {}
    [[nodiscard]] std::string recordPath() const { return bytesPath_ + ".json"; }
    void removeFolderIfEmpty() const;

    std::string folder_;
    std::string bytesPath_;
    PartialRecord record_;
    std::uint64_t size_ = 0;
    platform::File file_;    // open for appending once a download writes
    platform::File reader_;  // open while kept bytes are read back
};

// Whether {root}/.partial/ holds bytes of the artifact as a regular file:
// its download has begun, or ended and waits for its release to be recorded.
[[nodiscard]] bool hasPartialDownload(std::string_view releaseRoot, const updater::Artifact& artifact);

// A patch that failed is marked in {root}/.partial/ by an empty file named
// after its SHA-256, so that no later attempt downloads it again; the mark
// goes with the folder once a release is recorded. Marking is best effort:
// without the mark a later attempt only tries the patch once more.
[[nodiscard]] std::string failedPatchMark(const updater::Artifact& patch);
void markPatchFailed(std::string_view releaseRoot, const updater::Artifact& patch);
[[nodiscard]] bool hasPatchFailed(std::string_view releaseRoot, const updater::Artifact& patch);

// The folder and whatever download it keeps go: its release is recorded, or
// a fault made the kept bytes useless. A failure is ignored: the next
// download deletes what is not its own.
void removePartialDownloads(std::string_view releaseRoot);

}  // namespace ulmor::launcher
