/*
 * Builds JSON text by appending to one string as the calls arrive, with no tree kept in between.
 * Every value and key first passes through separate(), which decides on the comma from a stack
 * with one flag per open container. Keys, string values and quoteString share one escaping
 * routine, so the same text gives the same literal in all three.
 */
#include "updater/json_writer.h"

#include "base/utf8.h"

namespace ulmor::updater::json {

namespace {

void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t len = 0;
            const char32_t cp = decodeUtf8(text, i, len);
            // A malformed byte comes back as the replacement character with length 1; a real
            // U+FFFD in the text is three bytes long and is copied unchanged below.
            if (cp == kReplacementChar && len == 1) {
                out += "\\ufffd";
            } else if (cp == 0x2028 || cp == 0x2029) {
                out += cp == 0x2028 ? "\\u2028" : "\\u2029";
            } else {
                out.append(text.substr(i, len));
            }
            i += len;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

}  // namespace

std::string quoteString(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

// A value right after its key takes no comma, as key() has already settled it. Otherwise the
// innermost container's flag decides: in [1,2] the 1 finds false and sets it, the 2 finds true and
// writes the comma.
void Writer::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) out_ += ',';
        filled_.back() = true;
    }
}

Writer& Writer::beginObject() {
    separate();
    out_ += '{';
    filled_.push_back(false);
    return *this;
}

Writer& Writer::endObject() {
    out_ += '}';
    if (!filled_.empty()) filled_.pop_back();
    return *this;
}

Writer& Writer::beginArray() {
    separate();
    out_ += '[';
    filled_.push_back(false);
    return *this;
}

Writer& Writer::endArray() {
    out_ += ']';
    if (!filled_.empty()) filled_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view name) {
    separate();
    appendQuoted(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    separate();
    appendQuoted(out_, text);
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

}  // namespace ulmor::updater::json
