// A compact JSON writer: objects, arrays, strings, integers and booleans, no
// white space, no line break at the end. Commas and colons are placed for
// the caller; the caller keeps the nesting balanced.
//
//   json::Writer w;
//   w.beginObject().member("Version", "1.4.0").member("SHA256", hex).endObject();
//   w.str()  // {"Version":"1.4.0","SHA256":"..."}
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulmor::updater::json {

class Writer {
public:
    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    // The name of the next member, inside an object.
    Writer& key(std::string_view name);
    // A string value: '"' and '\' escaped, control characters as \n, \t, ...
    // or \u00XX, U+2028 and U+2029 as \u2028 and \u2029, each byte that is
    // not valid UTF-8 as \ufffd; everything else as it is.
    Writer& string(std::string_view text);
    Writer& integer(std::int64_t value);
    Writer& boolean(bool value);
    // key(name) then the value.
    Writer& member(std::string_view name, std::string_view text) { return key(name).string(text); }
    Writer& member(std::string_view name, const char* text) { return key(name).string(text); }
    Writer& member(std::string_view name, const std::string& text) { return key(name).string(text); }
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) Writer& member(std::string_view name, I value) {
        return key(name).integer(static_cast<std::int64_t>(value));
    }

    [[nodiscard]] const std::string& str() const noexcept { return out_; }
    [[nodiscard]] std::string take() noexcept { return std::move(out_); }

private:
    void separate();

    std::string out_;
    // Per open container: true once it holds an element (a comma is due).
    std::vector<bool> filled_;
    bool afterKey_ = false;
};

// A JSON string literal of the text, quotes included (as Writer::string).
[[nodiscard]] std::string quoteString(std::string_view text);

}  // namespace ulmor::updater::json
