#include "tools/ulmor-publish/validity.h"

#include "tools/ulmor-publish/duration.h"
#include "tools/ulmor-publish/manifest_signing.h"

namespace ulmor::publish {

Result<ValidityWindow> validityWindow(const Options& options) {
    if (options.has("valid-for") && options.has("expires")) return fail("--valid-for and --expires exclude each other");
    ValidityWindow window;
    window.issued = currentTime();
    if (auto issued = options.get("issued")) {
        auto parsed = updater::parseRfc3339(*issued);
        if (!parsed) return fail(parsed.error());
        window.issued = *parsed;
    }
    if (auto expires = options.get("expires")) {
        auto parsed = updater::parseRfc3339(*expires);
        if (!parsed) return fail(parsed.error());
        window.expires = *parsed;
        return window;
    }
    std::chrono::seconds validFor = kDefaultValidity;
    if (auto text = options.get("valid-for")) {
        auto parsed = parseDuration(*text);
        if (!parsed) return fail(parsed.error());
        validFor = *parsed;
    }
    window.expires = addSeconds(window.issued, validFor.count());
    return window;
}

}  // namespace ulmor::publish
