/*
 * Writes the launcher's version report as four lines and reads the version back out of such a
 * text. Both directions share the title constant, so changing it makes a launcher refuse reports
 * written with the old one.
 */
#include "cmd/ulmor-launcher/version_report.h"

#include "cmd/ulmor-launcher/trust_keys.h"

namespace ulmor::launcher {

namespace {

constexpr std::string_view kTitle = "Ulmor Launcher ";

}  // namespace

std::string versionReport(const CdnSettings& cdn) {
    std::string keys;
    // An invalid key set yields no IDs, and the last line then ends after its label.
    for (const std::string& id : builtInKeyIds(cdn)) keys += (keys.empty() ? "" : " ") + id;
    return std::string(kTitle) + std::string(cdn.launcherVersion) + "\nCDN " + std::string(cdn.baseUrl) + "\nChannel " +
           std::string(cdn.channel) + "\nTrusted keys " + keys + "\n";
}

std::optional<std::string> reportedVersion(std::string_view report) {
    const std::size_t end = report.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = report.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a console's line end
    if (!line.starts_with(kTitle)) return std::nullopt;
    return std::string(line.substr(kTitle.size()));
}

}  // namespace ulmor::launcher
