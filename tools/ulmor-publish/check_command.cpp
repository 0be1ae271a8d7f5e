// ulmor-publish check [--trust-key BASE64|FILE] [--min-validity DURATION] [--quick] https://HOST/PATH/cdn/
//
// What a launcher with that trust key would do against the CDN, short of
// installing: the manifest fetched and verified, then every file it names
// fetched and compared with its size and SHA-256 (with its progress on a
// terminal). With --quick a file whose response announces its length is
// judged by that length alone, and its body is not read. A failure ends the
// check with the error a launcher would give. Without --trust-key the key is
// the one the CDN publishes in trust-key.txt. For monitoring, a manifest with
// less than --min-validity left fails too, and a CDN clock far from ours is
// reported.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/cdn_client.h"
#include "platform/console.h"
#include "tools/ulmor-publish/channel_option.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/duration.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/live_cdn.h"
#include "tools/ulmor-publish/live_replacement.h"
#include "tools/ulmor-publish/manifest_signing.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/progress_reader.h"
#include "tools/ulmor-publish/tool_clock.h"
#include "updater/channel.h"
#include "updater/verify.h"
#include "updater/verify_artifact.h"

namespace ulmor::publish {

namespace {

Status checkUrl(std::string_view url) {
    if (url.starts_with("https://") && url.ends_with("/")) return {};
    return fail("the CDN URL must start with https:// and end with / (such as https://cdn.example/ulmor/cdn/)");
}

std::string timeLeft(updater::Time now, updater::Time expires) {
    const std::int64_t seconds = expires.unixSeconds() - now.unixSeconds();
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    return std::to_string(days) + "d " + std::to_string(hours) + "h";
}

// The clocks compared, as a warning: a launcher judges by its player's clock.
void warnOfClock(const std::string& date, updater::Time now) {
    if (auto clock = compareWithCdnClock(date, now); !clock)
        platform::writeStderr("warning: " + clock.error().text() + "\n");
}

// The channel's manifest, verified as a launcher with the whole key set
// verifies it.
Result<updater::Manifest> fetchManifest(const platform::CdnClient& client, const std::string& baseUrl,
                                        const KeySet& trustKeys, std::string_view channel, updater::Time now) {
    auto fetched = fetchCdnFile(client, baseUrl, updater::manifestFileName(channel));
    if (!fetched) return fail(fetched.error());
    warnOfClock(fetched->date, now);
    return updater::Verify(*fetched->body, trustKeys, channel, now);
}

// The --trust-key, else the keys the CDN publishes.
Result<KeySet> trustKeyFor(const Options& options, const std::string& baseUrl) {
    if (auto given = options.get("trust-key")) return readTrustKey(*given);
    auto live = readLiveCdnAt(baseUrl);
    if (!live) return fail(live.error());
    const std::optional<std::string>& text = live->trustKey;
    if (!text) return fail("the CDN holds no trust-key.txt; give --trust-key with the launchers' key");
    if (auto keys = keySetFromText(*text)) return *std::move(keys);
    return fail("the CDN's trust-key.txt holds no Base64 public key");
}

Status checkValidityLeft(const updater::Manifest& manifest, updater::Time now, std::chrono::seconds minimum) {
    const std::chrono::seconds left{manifest.ExpiresAt.unixSeconds() - now.unixSeconds()};
    if (left >= minimum) return {};
    return fail(updater::manifestFileName(manifest.Channel) + " expires at " +
                updater::formatRfc3339(manifest.ExpiresAt) + ", in " + durationText(left) +
                ", less than --min-validity " + durationText(minimum) + ": refresh and upload it");
}

// How far a file was checked: its length as announced, or its bytes.
enum class Checked : std::uint8_t { Length, Bytes };

Result<Checked> checkArtifact(const platform::CdnClient& client, const std::string& baseUrl,
                              const updater::Artifact& artifact, bool quick) {
    auto fetched = fetchCdnFile(client, baseUrl, artifact.Path);
    if (!fetched) return fail(fetched.error());
    std::unique_ptr<platform::HttpBody>& body = fetched->body;
    if (const auto announced = body->announcedLength(); quick && announced) {
        // The launcher's own words for a file of the wrong length.
        if (*announced != static_cast<std::uint64_t>(artifact.Size)) return fail("artifact size or SHA-256 mismatch");
        return Checked::Length;
    }
    ProgressReader progress(*body, artifact.Path, artifact.Size);
    if (auto verified = updater::VerifyArtifact(progress, artifact); !verified) return fail(verified.error());
    return Checked::Bytes;
}

}  // namespace

int checkCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {
        {"trust-key"}, {"min-validity"}, kChannelOption, {.name = "quick", .flag = true}};
    const auto usage = [](std::string_view message) { return reportUsage("check", message); };
    auto options = Options::parse(args, kOptions, 1);
    if (!options) return usage(options.error().text());
    if (options->operands().empty()) return usage("missing the CDN URL");
    const std::string baseUrl = options->operands().front();
    if (auto valid = checkUrl(baseUrl); !valid) return usage(valid.error().text());
    std::chrono::seconds minValidity = kDefaultMinValidity;
    if (auto text = options->get("min-validity")) {
        auto parsed = parseDuration(*text);
        if (!parsed) return usage(parsed.error().text());
        minValidity = *parsed;
    }
    auto channel = channelOption(*options);
    if (!channel) return usage(channel.error().text());
    auto trustKeys = trustKeyFor(*options, baseUrl);
    if (!trustKeys) return reportFailure(trustKeys.error());

    const platform::CdnClient client(kRequestTimeout);
    const updater::Time now = currentTime();
    auto manifest = fetchManifest(client, baseUrl, *trustKeys, *channel, now);
    if (!manifest) return reportFailure(manifest.error());
    platform::writeStdout(updater::manifestFileName(*channel) + ": " + manifest->Version + ", valid until " +
                          updater::formatRfc3339(manifest->ExpiresAt) + " (" + timeLeft(now, manifest->ExpiresAt) +
                          " left)\n");
    if (auto left = checkValidityLeft(*manifest, now, minValidity); !left) return reportFailure(left.error());
    for (const updater::Artifact& artifact : manifest->Artifacts) {
        auto checked = checkArtifact(client, baseUrl, artifact, options->has("quick"));
        if (!checked) {
            platform::writeStderr(artifact.Path + ":\n");
            return reportFailure(checked.error());
        }
        const bool bytes = *checked == Checked::Bytes;
        platform::writeStdout(artifact.Path + ": " + std::to_string(artifact.Size) + " bytes" +
                              (bytes ? ", SHA-256 matches\n" : " announced, contents not read\n"));
    }
    platform::writeStdout("a launcher would install " + manifest->Version + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
