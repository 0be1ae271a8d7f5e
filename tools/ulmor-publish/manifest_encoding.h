// The wire form of the signed manifest, as the tool writes it: compact JSON
// with the format's member names, times as RFC 3339 in UTC.
#pragma once

#include <string>
#include <string_view>

#include "updater/manifest.h"

namespace ulmor::publish {

// The payload: {"schema":..,"channel":..,"version":..,"issued_at":..,
// "expires_at":..,"key_id":..,"artifacts":[{"path":..,"size":..,"sha256":..}]}
[[nodiscard]] std::string encodeManifest(const updater::Manifest& manifest);

// {"schema":"ulmor.update.v1","payload":BASE64,"signature":BASE64}, then a
// line break (white space, which the envelope's reader allows).
[[nodiscard]] std::string encodeEnvelope(std::string_view payload, std::string_view signature);

}  // namespace ulmor::publish
