#include "tools/ulmor-publish/patch_sources.h"

#include <algorithm>
#include <charconv>

#include "base/quote.h"
#include "package/version_number.h"
#include "platform/directory.h"
#include "platform/fs.h"
#include "platform/system_error.h"

namespace ulmor::publish {

namespace {

struct Published {
    package::VersionNumber number = 0;
    std::string version;
};

// The releases below `below` whose client.zip is in the folder; a folder
// under releases/ that is no stable version is not a release.
Result<std::vector<Published>> publishedBelow(std::string_view cdn, package::VersionNumber below) {
    auto entries = platform::listDirectory(platform::joinPath({cdn, "releases"}));
    if (!entries) {
        if (platform::isNotFound(entries.error())) return std::vector<Published>{};
        return fail(entries.error());
    }
    std::vector<Published> found;
    for (const platform::DirectoryEntry& entry : *entries) {
        auto number = package::versionNumber(entry.name);
        if (!number || *number >= below || !platform::lookup(clientPackagePath(cdn, entry.name))) continue;
        found.push_back({*number, entry.name});
    }
    std::ranges::sort(found, std::ranges::greater{}, &Published::number);
    return found;
}

Result<Published> named(std::string_view cdn, const std::string& version, package::VersionNumber below) {
    const std::string option = "--patch-from " + version + ": ";
    auto number = package::versionNumber(version);
    if (!number) return fail(option + number.error().text());
    if (*number >= below) return fail(option + "not below the version being published");
    if (!platform::lookup(clientPackagePath(cdn, version))) {
        return fail(option + "the CDN folder holds no " + quote("releases/" + version + "/client.zip"));
    }
    return Published{*number, version};
}

}  // namespace

Result<std::size_t> patchFromLast(const Options& options) {
    const std::string text = options.get("patch-from-last").value_or("0");
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc{} || end != text.data() + text.size() || text.size() > 4) {
        return fail("--patch-from-last: expected a count of releases, not " + quote(text));
    }
    return n;
}

Result<std::vector<std::string>> publishedReleases(std::string_view cdn) {
    auto found = publishedBelow(cdn, ~package::VersionNumber{0});
    if (!found) return fail(found.error());
    std::vector<std::string> versions;
    for (Published& release : *found) versions.push_back(std::move(release.version));
    return versions;
}

std::string clientPackagePath(std::string_view cdn, std::string_view version) {
    return platform::joinPath({cdn, "releases", version, "client.zip"});
}

Result<std::vector<std::string>> patchSources(const Options& options, std::string_view cdn, std::string_view version) {
    auto below = package::versionNumber(version);
    if (!below) return fail(below.error());
    auto count = patchFromLast(options);
    if (!count) return fail(count.error());
    std::vector<Published> chosen;
    for (const std::string& name : options.all("patch-from")) {
        auto one = named(cdn, name, *below);
        if (!one) return fail(one.error());
        chosen.push_back(*std::move(one));
    }
    if (*count > 0) {
        auto published = publishedBelow(cdn, *below);
        if (!published) return fail(published.error());
        const std::size_t n = std::min(*count, published->size());
        chosen.insert(chosen.end(), published->begin(), published->begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::ranges::sort(chosen, std::ranges::greater{}, &Published::number);
    const auto repeats = std::ranges::unique(chosen, {}, &Published::number);
    chosen.erase(repeats.begin(), repeats.end());
    std::vector<std::string> versions;
    versions.reserve(chosen.size());
    for (Published& one : chosen) versions.push_back(std::move(one.version));
    return versions;
}

}  // namespace ulmor::publish
