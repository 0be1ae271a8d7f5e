/*
 * Turns --channel into a checked channel name, and a channel name into its manifest's path, where
 * manifestPathIn itself checks nothing.
 */
#include "tools/ulmor-publish/channel_option.h"

#include "base/quote.h"
#include "platform/fs.h"
#include "updater/channel.h"

namespace ulmor::publish {

Result<std::string> channelOption(const Options& options) {
    // The fallback serves only an absent option; a given value goes unchanged into the check
    // below.
    std::string channel = options.get(kChannelOption.name).value_or(std::string(updater::kStableChannel));
    if (!updater::isChannel(channel)) return fail("--channel must be stable or development, not " + quote(channel));
    return channel;
}

std::string manifestPathIn(std::string_view folder, std::string_view channel) {
    return platform::joinPath({folder, updater::manifestFileName(channel)});
}

}  // namespace ulmor::publish
