/*
 * Converts between key IDs and their numbers, and uses the numbers to drop keys below a floor and
 * to raise that floor.
 */
#include "updater/key_ratchet.h"

#include <algorithm>

namespace ulmor::updater {

std::optional<std::uint32_t> keyNumber(std::string_view keyId) noexcept {
    if (!keyId.starts_with(kStableKeyPrefix)) return std::nullopt;
    const std::string_view digits = keyId.substr(kStableKeyPrefix.size());
    // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits.
    if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number;
}

std::string keyIdOf(std::uint32_t number) { return std::string(kStableKeyPrefix) + std::to_string(number); }

TrustKeys keysFromFloor(const TrustKeys& keys, std::uint32_t floor) {
    // 0 means no floor yet: keys without a number stay too.
    if (floor == 0) return keys;
    TrustKeys kept;
    for (const auto& [id, key] : keys) {
        const auto number = keyNumber(id);
        if (number && *number >= floor) kept.emplace(id, key);
    }
    return kept;
}

std::uint32_t raisedFloor(std::uint32_t floor, std::string_view keyId) noexcept {
    // An ID without a number counts as 0 and leaves the floor as it is.
    return std::max(floor, keyNumber(keyId).value_or(0));
}

}  // namespace ulmor::updater
