// Secure wiping of secrets held in strings.
#pragma once

#include <string>

namespace ulmor::crypto {

// Overwrites the bytes in a way the compiler may not drop, then empties the
// string. Call it before a secret's memory goes back.
void wipe(std::string& secret) noexcept;

// A string that is wiped when it goes out of scope.
struct WipedString {
    std::string bytes;
    WipedString() = default;
    explicit WipedString(std::string value) noexcept : bytes(std::move(value)) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    WipedString(WipedString&& other) noexcept : bytes(std::move(other.bytes)) { wipe(other.bytes); }
    WipedString& operator=(WipedString&&) = delete;
    ~WipedString() { wipe(bytes); }
};

}  // namespace ulmor::crypto
