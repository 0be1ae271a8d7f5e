/*
 * Builds DER elements as byte strings from the inside out. Each public function prepares its
 * content and hands it to element, which puts the tag and the length in front. Since every result
 * is a complete element, results nest by being passed on to sequence, set or explicitTag.
 */
#include "crypto/der_writer.h"

#include <charconv>
#include <vector>

namespace ulmor::crypto::der {

namespace {

// A length below 128 is a single byte. A longer one is a byte with the high bit set and the count
// of length bytes, then the length itself, big-endian without leading zeros: 300 becomes 82 01 2C.
std::string length(std::size_t n) {
    if (n < 0x80) return std::string(1, static_cast<char>(n));
    std::string bytes;
    for (; n > 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
}

// Base-128 digits, most significant first, the high bit set on all but the last.
void appendBase128(std::string& out, std::uint64_t value) {
    // The last digit is taken outside the loop, so zero still yields one byte. 840 becomes 86 48.
    std::string digits(1, static_cast<char>(value & 0x7F));
    for (value >>= 7; value > 0; value >>= 7) digits.insert(digits.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    out += digits;
}

void appendDigits(std::string& out, long long value, int width) {
    std::string digits = std::to_string(value);
    // Pads but does not cut: month 7 at width 2 becomes 07.
    out += std::string(width > static_cast<int>(digits.size()) ? width - digits.size() : 0, '0') + digits;
}

}  // namespace

std::string element(std::uint8_t tag, std::string_view content) {
    return static_cast<char>(tag) + length(content.size()) + std::string(content);
}

std::string sequence(std::initializer_list<std::string_view> elements) { return element(0x30, concat(elements)); }
// Elements are written in the order given, and DER fixes the order within a set, so a caller
// passing several must sort them first.
std::string set(std::initializer_list<std::string_view> elements) { return element(0x31, concat(elements)); }

// Leading zeros are stripped because DER wants the shortest form, then one is put back where the
// sign needs it: 00 00 80 becomes 02 02 00 80.
std::string integer(std::string_view magnitude) {
    while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
    std::string content(magnitude);
    // A set high bit would read as negative; zero is one zero byte.
    if (content.empty() || (static_cast<unsigned char>(content.front()) & 0x80) != 0) content.insert(0, 1, '\0');
    return element(0x02, content);
}

std::string integer(std::uint64_t value) {
    std::string bytes;
    for (; value > 0; value >>= 8) bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    // Zero arrives as an empty magnitude, which the other overload writes as one zero byte.
    return integer(bytes);
}

std::string oid(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    for (std::size_t start = 0; start <= dotted.size();) {
        std::size_t end = dotted.find('.', start);
        if (end == std::string_view::npos) end = dotted.size();
        std::uint64_t arc = 0;
        std::from_chars(dotted.data() + start, dotted.data() + end, arc);
        arcs.push_back(arc);
        // After the last arc, start is one past the size, which ends the loop.
        start = end + 1;
    }
    std::string content;
    appendBase128(content, arcs.size() > 1 ? arcs[0] * 40 + arcs[1] : arcs[0] * 40);
    for (std::size_t i = 2; i < arcs.size(); ++i) appendBase128(content, arcs[i]);
    return element(0x06, content);
}

std::string null() { return element(0x05, {}); }
// The explicit size keeps the zero byte, which a plain literal would lose as its terminator.
std::string boolean(bool value) { return element(0x01, value ? "\xFF" : std::string_view("\0", 1)); }

std::string bitString(std::string_view bytes, unsigned unusedBits) {
    // The content opens with the count of unused bits in the last byte, 0 for whole bytes.
    return element(0x03, static_cast<char>(unusedBits) + std::string(bytes));
}

std::string octetString(std::string_view bytes) { return element(0x04, bytes); }
std::string utf8String(std::string_view text) { return element(0x0C, text); }
std::string ia5String(std::string_view text) { return element(0x16, text); }

std::string time(std::chrono::sys_seconds when) {
    using namespace std::chrono;
    // Rounding down rather than toward zero keeps the time of day non-negative before 1970.
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss clock{when - day};
    const int y = static_cast<int>(date.year());
    const bool utcTime = y >= 1950 && y <= 2049;
    std::string text;
    // The tag tells a reader how to take the year: 2049 is written as 49 under 0x17, 2050 in full
    // under 0x18.
    appendDigits(text, utcTime ? y % 100 : y, utcTime ? 2 : 4);
    appendDigits(text, static_cast<unsigned>(date.month()), 2);
    appendDigits(text, static_cast<unsigned>(date.day()), 2);
    appendDigits(text, clock.hours().count(), 2);
    appendDigits(text, clock.minutes().count(), 2);
    appendDigits(text, clock.seconds().count(), 2);
    text += 'Z';
    return element(utcTime ? 0x17 : 0x18, text);
}

std::string explicitTag(unsigned number, std::string_view inner) {
    // 0xA0 marks a context-specific, constructed tag, so [3] becomes A3. The number must stay
    // below 31, which DER reserves for longer tags.
    return element(static_cast<std::uint8_t>(0xA0 | number), inner);
}

std::string implicitTag(unsigned number, std::string_view content) {
    // Without the constructed bit, since the content is a primitive value: [2] becomes 82.
    return element(static_cast<std::uint8_t>(0x80 | number), content);
}

}  // namespace ulmor::crypto::der
