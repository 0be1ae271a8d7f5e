// UTF-8 validation and decoding shared by the JSON reader, the quoting
// helper and the conversion to UTF-16 for Win32 calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulmor {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at `text[pos]`. On success returns it and sets
// `length` to its byte count (1..4). An invalid, overlong, surrogate or
// truncated sequence yields kReplacementChar with `length` 1, so a caller
// that keeps going replaces each bad byte by one U+FFFD.
char32_t decodeUtf8(std::string_view text, std::size_t pos, std::size_t& length) noexcept;

// True when decodeUtf8 at `pos` found a valid sequence (U+FFFD itself is valid).
bool validUtf8At(std::string_view text, std::size_t pos) noexcept;

[[nodiscard]] bool isValidUtf8(std::string_view text) noexcept;

void appendUtf8(std::string& out, char32_t codePoint);

// UTF-16 form of a UTF-8 text: code points above U+FFFF as surrogate pairs,
// each byte that is not part of valid UTF-8 as one U+FFFD.
[[nodiscard]] std::u16string utf16FromUtf8(std::string_view text);

// UTF-8 form of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf8FromUtf16(std::u16string_view text);

}  // namespace ulmor
