#include "cmd/ulmor-launcher/active_record.h"

#include "package/version_number.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "updater/json_decode.h"
#include "updater/json_writer.h"

namespace ulmor::launcher {

namespace {

constexpr char kRecordName[] = "active.json";

}  // namespace

std::string encodeRecord(const Installed& record) {
    updater::json::Writer writer;
    writer.beginObject().member("Version", record.Version).member("SHA256", record.SHA256).endObject();
    return writer.str();
}

Result<Installed> readRecord(std::string_view releaseRoot) {
    auto bytes = platform::readFile(platform::joinPath({releaseRoot, kRecordName}));
    if (!bytes) {
        if (platform::isNotFound(bytes.error())) return Installed{};  // nothing installed yet
        return fail(bytes.error());
    }
    return decodeRecord(*bytes);
}

Result<Installed> decodeRecord(std::string_view bytes) {
    Installed record;
    auto decoded = updater::json::decode(bytes, {
                                                    updater::json::text("Version", record.Version),
                                                    updater::json::text("SHA256", record.SHA256),
                                                });
    if (!decoded) return fail(decoded.error());
    // null, {} and an empty Version all land here.
    if (auto number = package::versionNumber(record.Version); !number) return fail(number.error());
    return record;
}

Status writeRecord(std::string_view releaseRoot, std::string_view stageDirectory, const Installed& record) {
    const std::string staged = platform::joinPath({stageDirectory, kRecordName});
    // Flushed before the rename: after a power cut the record is either the
    // old one or the whole new one, never a torn file that fails every start.
    if (auto written = platform::writeFile(staged, encodeRecord(record), 0600, platform::Durability::Flush); !written) {
        return written;
    }
    return platform::renameRetrying(staged, platform::joinPath({releaseRoot, kRecordName}));
}

}  // namespace ulmor::launcher
