// The few DER encodings (ITU-T X.690) that a certificate and a PKCS #8 key
// need. Each function returns one complete element: tag, length, content.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ulmor::crypto::der {

[[nodiscard]] std::string element(std::uint8_t tag, std::string_view content);
[[nodiscard]] std::string sequence(std::initializer_list<std::string_view> elements);
[[nodiscard]] std::string set(std::initializer_list<std::string_view> elements);

// A non-negative INTEGER from its big-endian magnitude (leading zero bytes allowed).
[[nodiscard]] std::string integer(std::string_view magnitude);
[[nodiscard]] std::string integer(std::uint64_t value);

// An OBJECT IDENTIFIER from its dotted form, such as "2.5.29.15".
[[nodiscard]] std::string oid(std::string_view dotted);

[[nodiscard]] std::string null();
[[nodiscard]] std::string boolean(bool value);
[[nodiscard]] std::string bitString(std::string_view bytes, unsigned unusedBits = 0);
[[nodiscard]] std::string octetString(std::string_view bytes);
[[nodiscard]] std::string utf8String(std::string_view text);
[[nodiscard]] std::string ia5String(std::string_view text);

// A certificate time as RFC 5280 wants it: UTCTime for the years 1950 to
// 2049, GeneralizedTime otherwise; always UTC, to the second.
[[nodiscard]] std::string time(std::chrono::sys_seconds when);

// [number] EXPLICIT around a complete element, and [number] IMPLICIT over a
// primitive one's content.
[[nodiscard]] std::string explicitTag(unsigned number, std::string_view element);
[[nodiscard]] std::string implicitTag(unsigned number, std::string_view content);

}  // namespace ulmor::crypto::der
