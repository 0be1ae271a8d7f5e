#include "cmd/ulmor-launcher/partial_download.h"

#include <algorithm>

#include "platform/directory.h"
#include "platform/system_error.h"
#include "updater/json_decode.h"
#include "updater/json_writer.h"
#include "updater/strict_object.h"

namespace ulmor::launcher {

namespace {

using platform::joinPath;

// What a record must hold for `length` bytes to be kept: without a
// validator they can only be used whole.
bool keeps(const Result<PartialRecord>& record, std::string_view url, const updater::Artifact& artifact,
           std::uint64_t length) {
    if (!record || record->URL != url || record->Size != artifact.Size) return false;
    const auto size = static_cast<std::uint64_t>(artifact.Size);
    return record->Validator.empty() ? length == size : length <= size;
}

// Everything in the folder but the artifact's own two names and the
// regular files the caller keeps goes: the partial of a release the CDN no
// longer offers must not linger.
void removeOthers(const std::string& folder, std::string_view bytesName, std::string_view recordName,
                  std::span<const std::string> keepAlso) {
    auto entries = platform::listDirectory(folder);
    if (!entries) return;  // no folder: nothing kept
    for (const auto& entry : *entries) {
        if (entry.name == bytesName || entry.name == recordName) continue;
        const bool kept =
            entry.kind == platform::EntryKind::File && std::ranges::find(keepAlso, entry.name) != keepAlso.end();
        if (!kept) (void)platform::removeAll(joinPath({folder, entry.name}));
    }
}

// The length of the kept bytes, 0 when there are none.
Result<std::uint64_t> keptLength(const std::string& path) {
    auto file = platform::File::openRead(path);
    if (!file) {
        if (platform::isNotFound(file.error())) return 0;
        return fail(file.error());
    }
    return file->size();
}

// The validator goes into a request header as it is: one line of visible
// characters, as a response header delivered it.
bool isHeaderValue(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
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
    if (record.Size < 0 || !isHeaderValue(record.Validator)) {
        return fail("invalid partial download record");
    }
    return record;
}

Result<PartialDownload> PartialDownload::open(std::string_view releaseRoot, const updater::Artifact& artifact,
                                              std::string_view url, std::span<const std::string> keepAlso) {
    const std::string folder = joinPath({releaseRoot, kPartialFolder});
    const std::string recordName = artifact.SHA256 + ".json";
    removeOthers(folder, artifact.SHA256, recordName, keepAlso);

    PartialDownload partial(folder, artifact.SHA256, PartialRecord{std::string(url), "", artifact.Size});
    auto bytes = platform::readFile(partial.recordPath());
    if (!bytes && !platform::isNotFound(bytes.error())) return fail(bytes.error());
    Result<PartialRecord> record = fail("no record");
    if (bytes) record = decodePartialRecord(*bytes);
    auto length = keptLength(partial.bytesPath_);
    if (!length) return fail(length.error());
    if (keeps(record, url, artifact, *length)) {
        partial.record_ = std::move(*record);
        partial.size_ = *length;
    } else {
        partial.discard();
    }
    return partial;
}

Result<std::size_t> PartialDownload::readAt(std::uint64_t offset, char* data, std::size_t size) {
    if (!reader_.isOpen()) {
        auto file = platform::File::openRead(bytesPath_);
        if (!file) return fail(file.error());
        reader_ = std::move(*file);
    }
    return reader_.readAt(offset, data, size);
}

Status PartialDownload::restart(std::string validator) {
    (void)reader_.close();
    (void)file_.close();
    if (auto made = platform::createDirectories(folder_, 0700); !made) return made;
    auto file = platform::File::create(bytesPath_, 0600, platform::File::Create::Truncate);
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
        auto file = platform::File::create(bytesPath_, 0600, platform::File::Create::Append);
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
