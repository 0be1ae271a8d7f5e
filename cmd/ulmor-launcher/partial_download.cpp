#include "cmd/ulmor-launcher/partial_download.h"

#include <algorithm>
#include <optional>

#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/http_range.h"
#include "platform/system_error.h"
#include "updater/bounded_read.h"
#include "updater/json_decode.h"
#include "updater/json_writer.h"
#include "updater/strict_object.h"

namespace ulmor::launcher {

namespace {

using platform::joinPath;

// A record is a few hundred bytes; anything larger is not one of ours.
constexpr std::int64_t kRecordByteLimit = std::int64_t{64} * 1024;

// What a record must hold for `length` bytes to be kept: without a
// validator they can only be used whole.
bool keeps(const Result<PartialRecord>& record, std::string_view url, const updater::Artifact& artifact,
           std::uint64_t length) {
    if (!record || record->URL != url || record->Size != artifact.Size) return false;
    const auto size = static_cast<std::uint64_t>(artifact.Size);
    return record->Validator.empty() ? length == size : length <= size;
}

// The folder is the launcher's own: anything else under its name (a link,
// a file, a FIFO left by whatever) is removed as itself, never followed,
// so that what it points to stays untouched.
Status repairFolder(const std::string& folder) {
    auto found = platform::linkAttributes(folder);
    if (!found || (found->directory && !found->link)) return {};
    return platform::removeAll(folder);
}

// Everything in the folder but the artifact's own two names and the
// regular files the caller keeps goes: the partial of a release the CDN no
// longer offers must not linger. Under a kept name too, anything but a
// regular file is removed as itself.
void removeOthers(const std::string& folder, std::string_view bytesName, std::string_view recordName,
                  std::span<const std::string> keepAlso) {
    auto entries = platform::listDirectory(folder);
    if (!entries) return;  // no folder: nothing kept
    for (const auto& entry : *entries) {
        const bool own = entry.name == bytesName || entry.name == recordName ||
                         std::ranges::find(keepAlso, entry.name) != keepAlso.end();
        if (!own || entry.kind != platform::EntryKind::File) {
            (void)platform::removeAll(joinPath({folder, entry.name}));
        }
    }
}

// The record, read only from a regular file and only to its bound: a
// record that is not one is no record.
Result<PartialRecord> readRecord(const std::string& path) {
    auto file = platform::File::openRegular(path);
    if (!file) return fail(file.error());
    platform::FileReader reader(*file);
    auto bytes = updater::ReadBounded(reader, kRecordByteLimit);
    if (!bytes) return fail(bytes.error());
    return decodePartialRecord(*bytes);
}

// The kept bytes, open for appending to: none when they cannot be (missing,
// a link, anything but a regular file of one name).
std::optional<platform::File> openKept(const std::string& path) {
    auto file = platform::File::createRegular(path, 0600, platform::File::Create::Append);
    if (!file) return std::nullopt;
    return std::move(*file);
}

}  // namespace

std::string encodePartialRecord(const PartialRecord& record) {
    updater::json::Writer writer;
    writer.beginObject()
        .member("URL", record.URL)
        .member("Validator", record.Validator)
        .member("Size", record.Size)
        .endObject();
    return writer.str();
}

Result<PartialRecord> decodePartialRecord(std::string_view bytes) {
    if (auto strict = updater::strictObject(bytes, {"URL", "Validator", "Size"}); !strict) return fail(strict.error());
    PartialRecord record;
    auto decoded = updater::json::decode(bytes, {
                                                    updater::json::text("URL", record.URL),
                                                    updater::json::text("Validator", record.Validator),
                                                    updater::json::integer("Size", record.Size),
                                                });
    if (!decoded) return fail(decoded.error());
    if (record.Size < 0 || !platform::http::isResumeValidator(record.Validator)) {
        return fail("invalid partial download record");
    }
    return record;
}

Result<PartialDownload> PartialDownload::open(std::string_view releaseRoot, const updater::Artifact& artifact,
                                              std::string_view url, std::span<const std::string> keepAlso) {
    const std::string folder = joinPath({releaseRoot, kPartialFolder});
    if (auto repaired = repairFolder(folder); !repaired) return fail(repaired.error());
    const std::string recordName = artifact.SHA256 + ".json";
    removeOthers(folder, artifact.SHA256, recordName, keepAlso);

    PartialDownload partial(folder, artifact.SHA256, PartialRecord{std::string(url), "", artifact.Size});
    auto record = readRecord(partial.recordPath());
    auto kept = openKept(partial.bytesPath_);
    auto length = kept ? kept->size() : Result<std::uint64_t>(fail("no kept bytes"));
    if (kept && length && keeps(record, url, artifact, *length)) {
        partial.record_ = std::move(*record);
        partial.size_ = *length;
        partial.file_ = std::move(*kept);
    } else {
        kept.reset();
        partial.discard();
    }
    return partial;
}

Result<std::size_t> PartialDownload::readAt(std::uint64_t offset, char* data, std::size_t size) {
    if (!reader_.isOpen()) {
        auto file = platform::File::openRegular(bytesPath_);
        if (!file) return fail(file.error());
        reader_ = std::move(*file);
    }
    return reader_.readAt(offset, data, size);
}

Status PartialDownload::restart(std::string validator) {
    (void)reader_.close();
    (void)file_.close();
    // A new file, whatever was under the name: no other name of the old
    // one sees the new bytes.
    if (auto removed = platform::removeAll(bytesPath_); !removed) return removed;
    if (auto made = platform::createDirectories(folder_, 0700); !made) return made;
    auto file = platform::File::createRegular(bytesPath_, 0600, platform::File::Create::Exclusive);
    if (!file) return fail(file.error());
    file_ = std::move(*file);
    size_ = 0;
    // Emptied before the new validator is recorded: a run killed between
    // the two leaves nothing that another file's validator would resume.
    record_.Validator = std::move(validator);
    if (record_.Validator.empty()) return platform::removeAll(recordPath());
    return platform::replaceFile(recordPath(), encodePartialRecord(record_), 0600);
}

Status PartialDownload::append(std::string_view bytes) {
    if (!file_.isOpen()) {
        auto file = platform::File::createRegular(bytesPath_, 0600, platform::File::Create::Append);
        if (!file) return fail(file.error());
        file_ = std::move(*file);
    }
    if (auto written = file_.write(bytes); !written) return written;
    size_ += bytes.size();
    return {};
}

Status PartialDownload::keep() {
    (void)reader_.close();
    if (file_.isOpen()) {
        if (auto closed = file_.close(); !closed) return closed;
    }
    // With a validator the record is on disk since the download began.
    if (!record_.Validator.empty()) return {};
    return platform::replaceFile(recordPath(), encodePartialRecord(record_), 0600);
}

void PartialDownload::discard() {
    (void)reader_.close();
    (void)file_.close();
    (void)platform::removeAll(bytesPath_);
    (void)platform::removeAll(recordPath());
    record_.Validator.clear();
    size_ = 0;
    removeFolderIfEmpty();
}

// The release root keeps no trace of a download that left nothing to resume.
void PartialDownload::removeFolderIfEmpty() const {
    auto entries = platform::listDirectory(folder_);
    if (entries && entries->empty()) (void)platform::removeAll(folder_);
}

namespace {

// A regular file under the name, as itself: a link or anything else
// planted there counts as nothing kept.
bool isRegularFile(const std::string& path) {
    auto attributes = platform::linkAttributes(path);
    if (!attributes || attributes->link || attributes->directory) return false;
    return platform::File::openRegular(path).has_value();
}

}  // namespace

bool hasPartialDownload(std::string_view releaseRoot, const updater::Artifact& artifact) {
    return isRegularFile(joinPath({releaseRoot, kPartialFolder, artifact.SHA256}));
}

std::string failedPatchMark(const updater::Artifact& patch) { return patch.SHA256 + ".failed"; }

void markPatchFailed(std::string_view releaseRoot, const updater::Artifact& patch) {
    const std::string folder = joinPath({releaseRoot, kPartialFolder});
    if (!platform::createDirectories(folder, 0700)) return;
    (void)platform::replaceFile(joinPath({folder, failedPatchMark(patch)}), "", 0600);
}

bool hasPatchFailed(std::string_view releaseRoot, const updater::Artifact& patch) {
    return isRegularFile(joinPath({releaseRoot, kPartialFolder, failedPatchMark(patch)}));
}

void removePartialDownloads(std::string_view releaseRoot) {
    (void)platform::removeAllRetrying(joinPath({releaseRoot, kPartialFolder}));
}

}  // namespace ulmor::launcher
