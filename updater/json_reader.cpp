/*
 * Turns JSON text into tokens with a state machine: nextToken looks at the state and one byte,
 * consumes separators in its loop, and hands values to scalarOrOpen, which reads a scalar or opens
 * a container. A finished value goes through valueEnded, which picks the next state from the
 * innermost open container, so the stack has to be up to date by then. next and rawValue share
 * this path; rawValue passes decode as false, so strings are checked but not built. Failures
 * raised here go through failAt, whose stored error makes later next and rawValue calls return at
 * once.
 */
#include "updater/json_reader.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace ulmor::updater::json {

namespace {

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for any other byte, so callers have
// to test the sign before using the result.
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 'x' for a printable ASCII byte, else '\xNN'.
std::string quoteByte(char c) {
    // Unsigned, because a negative char would make the shift below index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    std::string out = "'";
    // The quote and the backslash are escaped so that the quoted form stays unambiguous: a single
    // quote is shown as '\''.
    if (b == '\'' || b == '\\') {
        out += '\\';
        out += c;
    } else if (b >= 0x20 && b < 0x7F) {
        out += c;
    } else {
        // Both digits are always written, so a newline byte (0x0A) appears as '\x0a'.
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    out += '\'';
    return out;
}

}  // namespace

std::string_view kindName(Kind kind) noexcept {
    switch (kind) {
        case Kind::BeginObject: return "object";
        case Kind::EndObject: return "end of object";
        case Kind::BeginArray: return "array";
        case Kind::EndArray: return "end of array";
        case Kind::String: return "string";
        case Kind::Number: return "number";
        case Kind::True: return "true";
        case Kind::False: return "false";
        case Kind::Null: return "null";
        case Kind::End: return "end of input";
    }
    // Reached only when the argument holds a number that is not one of the enumerators.
    return "?";
}

// Stores the error before returning a copy of it. The stored one is what makes the reader's
// failure sticky, so a new failure path has to end here rather than build its own error.
std::unexpected<Error> Reader::failAt(std::string text) {
    error_.emplace(std::move(text));
    return std::unexpected(*error_);
}

// Joins the quoted byte and the context into one message, for example "invalid character '}' after
// array element". The context therefore has to read on from the byte.
std::unexpected<Error> Reader::unexpectedByte(char c, std::string_view context) {
    std::string text = "invalid character ";
    text += quoteByte(c);
    text += ' ';
    text += context;
    return failAt(std::move(text));
}

std::unexpected<Error> Reader::unexpectedEnd() { return failAt("unexpected end of JSON input"); }

void Reader::skipWhitespace() noexcept {
    while (pos_ < data_.size() && isSpace(data_[pos_])) ++pos_;
}

// Call this once a value is complete. For a closing bracket the container must already be popped,
// since the state is taken from what encloses the value; with nothing open, the top-level value is
// done.
void Reader::valueEnded() noexcept {
    if (stack_.empty()) {
        state_ = State::TopDone;
    } else {
        state_ = stack_.topIsArray() ? State::ArrayAfter : State::ObjectAfter;
    }
}

// Looks at the next byte without consuming a comma or checking the state. In "[1,]" it gives true
// after the 1, and the following next() reports the error. It gives false after a failure or at
// the end of the data, so a loop on it stops; the caller then still has to read the closing token
// to learn which case it was.
bool Reader::more() noexcept {
    if (error_) return false;
    skipWhitespace();
    if (pos_ >= data_.size()) return false;
    const char c = data_[pos_];
    return c != ']' && c != '}';
}

Result<Token> Reader::next() {
    if (error_) return std::unexpected(*error_);
    return nextToken(true);
}

// Each pass either consumes one separator and changes the state, or returns. For "[1,2]", the call
// after the 1 sees "," in ArrayAfter, moves to ArrayNext and goes round again to return the 2.
Result<Token> Reader::nextToken(bool decode) {
    for (;;) {
        skipWhitespace();
        if (pos_ >= data_.size()) {
            // The state and position stay as they are, so calling again at the end gives End
            // again. In any other state the input was cut short.
            if (state_ == State::TopDone) return Token{Kind::End, {}, false};
            return unexpectedEnd();
        }
        const char c = data_[pos_];
        switch (state_) {
            case State::TopDone: return unexpectedByte(c, "after top-level value");
            case State::ArrayAfter:
                if (c == ',') {
                    ++pos_;
                    // ArrayNext differs from ArrayFirst only in not accepting "]", which is how a
                    // trailing comma is refused. ObjectNext does the same for "}".
                    state_ = State::ArrayNext;
                    continue;
                }
                if (c == ']') return close(Kind::EndArray);
                return unexpectedByte(c, "after array element");
            case State::ObjectAfter:
                if (c == ',') {
                    ++pos_;
                    state_ = State::ObjectNext;
                    continue;
                }
                if (c == '}') return close(Kind::EndObject);
                return unexpectedByte(c, "after object key:value pair");
            case State::ObjectColon:
                if (c == ':') {
                    ++pos_;
                    state_ = State::ObjectValue;
                    continue;
                }
                return unexpectedByte(c, "after object key");
            case State::ObjectFirst:
                if (c == '}') return close(Kind::EndObject);
                [[fallthrough]];
            case State::ObjectNext: {
                if (c != '"') return unexpectedByte(c, "looking for beginning of object key string");
                auto name = readString(decode);
                if (!name) return std::unexpected(name.error());
                // A name does not go through valueEnded: the member is complete only after its
                // value, so the colon has to come next.
                state_ = State::ObjectColon;
                return Token{Kind::String, *name, true};
            }
            case State::ArrayFirst:
                if (c == ']') return close(Kind::EndArray);
                [[fallthrough]];
            case State::Top:
            case State::ArrayNext:
            case State::ObjectValue: return scalarOrOpen(c, decode);
        }
    }
}

// Callers have already matched the bracket to the state, so the stack cannot be empty here. The
// pop comes before valueEnded, which must see the enclosing container and not the one just closed.
Result<Token> Reader::close(Kind kind) {
    ++pos_;
    stack_.pop();
    valueEnded();
    return Token{kind, {}, false};
}

Result<Token> Reader::scalarOrOpen(char c, bool decode) {
    const std::size_t start = pos_;
    // Only value tokens set this; names and closing brackets leave it alone. rawValue relies on it
    // to find where a value begins.
    tokenStart_ = start;
    switch (c) {
        case '{':
        case '[':
            // Tested before the push, so kMaxDepth containers may be open at once and the next one
            // fails.
            if (stack_.size() >= kMaxDepth) return failAt("exceeded max depth");
            stack_.push(c == '[');
            ++pos_;
            state_ = c == '{' ? State::ObjectFirst : State::ArrayFirst;
            return Token{c == '{' ? Kind::BeginObject : Kind::BeginArray, {}, false};
        case '"': {
            auto text = readString(decode);
            if (!text) return std::unexpected(text.error());
            valueEnded();
            return Token{Kind::String, *text, false};
        }
        case 't':
        case 'f':
        case 'n': {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (auto st = readLiteral(word); !st) return std::unexpected(st.error());
            valueEnded();
            // Has to follow valueEnded, because the check reads the state that the finished
            // literal has just set.
            if (auto st = refuseBadFollower(); !st) return std::unexpected(st.error());
            return Token{c == 't' ? Kind::True : c == 'f' ? Kind::False : Kind::Null, {}, false};
        }
        default:
            if (c == '-' || isDigit(c)) {
                if (auto st = readNumber(); !st) return std::unexpected(st.error());
                valueEnded();
                return Token{Kind::Number, data_.substr(start, pos_ - start), false};
            }
            return unexpectedByte(c, "looking for beginning of value");
    }
}

// The position moves only when the whole word matches. For "nul]" the message is: invalid
// character ']' in literal null (expecting 'l').
Status Reader::readLiteral(std::string_view word) {
    // data_[pos_] == word[0]
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (pos_ + i >= data_.size()) return unexpectedEnd();
        if (data_[pos_ + i] != word[i]) {
            std::string context = "in literal ";
            context += word;
            context += " (expecting ";
            context += quoteByte(word[i]);
            context += ')';
            return unexpectedByte(data_[pos_ + i], context);
        }
    }
    pos_ += word.size();
    return {};
}

// Inside an object or array, the byte after a literal's value (past any
// whitespace) must be "," or the closing bracket. Checked here, so a caller
// that judges the literal at once (a null member) never sees one that is not
// followed properly, and "nullx" fails just like "truex". Nothing is consumed.
Status Reader::refuseBadFollower() {
    // At the top level the state is TopDone, and the next token reports a stray byte with its own
    // message.
    if (state_ != State::ObjectAfter && state_ != State::ArrayAfter) return {};
    std::size_t i = pos_;
    while (i < data_.size() && isSpace(data_[i])) ++i;
    if (i >= data_.size()) return {};  // the next token reports the end
    const char c = data_[i];
    if (state_ == State::ObjectAfter) {
        if (c == ',' || c == '}') return {};
        return unexpectedByte(c, "after object key:value pair");
    }
    if (c == ',' || c == ']') return {};
    return unexpectedByte(c, "after array element");
}

// Checks the grammar without computing a value, so size and precision are not limited here. The
// caller guarantees that the first byte is "-" or a digit, and pos_ moves only on success.
Status Reader::readNumber() {
    const std::size_t n = data_.size();
    std::size_t i = pos_;
    if (data_[i] == '-') {
        ++i;
        if (i >= n) return unexpectedEnd();
        if (!isDigit(data_[i])) return unexpectedByte(data_[i], "in numeric literal");
    }
    // A leading zero stands alone. For "01" the literal ends after the 0, and the 1 is then
    // refused by the state that follows the value.
    if (data_[i] == '0') {
        ++i;
    } else {
        while (i < n && isDigit(data_[i])) ++i;
    }
    if (i < n && data_[i] == '.') {
        ++i;
        if (i >= n) return unexpectedEnd();
        if (!isDigit(data_[i])) return unexpectedByte(data_[i], "after decimal point in numeric literal");
        while (i < n && isDigit(data_[i])) ++i;
    }
    if (i < n && (data_[i] == 'e' || data_[i] == 'E')) {
        ++i;
        if (i < n && (data_[i] == '+' || data_[i] == '-')) ++i;
        if (i >= n) return unexpectedEnd();
        if (!isDigit(data_[i])) return unexpectedByte(data_[i], "in exponent of numeric literal");
        while (i < n && isDigit(data_[i])) ++i;
    }
    pos_ = i;
    return {};
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// True when one of the eight bytes of w is a quote, a backslash, a control
// character, or (with stopAtHigh) a byte of a multi-byte UTF-8 sequence.
// The tests are exact for presence (the classic haszero/hasless tricks).
constexpr bool hasSpecialByte(std::uint64_t w, bool stopAtHigh) noexcept {
    auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    // Borrows in the subtractions can also flag a byte above a real match, so the result tells
    // that a special byte is present but not where. The caller has to look for it byte by byte.
    std::uint64_t m = hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHigh);
    if (stopAtHigh) m |= w & kHigh;
    return m != 0;
}

}  // namespace

// The index of the first byte at or after i that ends a plain run of string
// text (see hasSpecialByte), or the size of the data. Sixteen bytes a step
// with SSE2 (every x86-64 has it), else eight.
std::size_t Reader::skipPlain(std::size_t i, bool stopAtHigh) const noexcept {
    // Both block loops read only while a full block fits in the data; the byte loop at the end
    // handles the tail.
    const std::size_t n = data_.size();
    const char* d = data_.data();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i controlBound = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        // Bytes 0x00..0x1F: unsigned v <= 0x1F, i.e. min(v, 0x1F) == v.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, controlBound), v);
        // The unsigned minimum matters: a signed comparison would see bytes from 0x80 up as
        // negative and count them as control characters.
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        int mask = _mm_movemask_epi8(special);
        // movemask collects the top bit of each byte, which is set exactly for bytes from 0x80 up.
        if (stopAtHigh) mask |= _mm_movemask_epi8(v);
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first stop: a mask
        // of 0x20 gives i + 5.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    while (i + 8 <= n) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, as the position need not be aligned for
        // a 64-bit load.
        std::memcpy(&w, d + i, 8);
        if (hasSpecialByte(w, stopAtHigh)) break;
        i += 8;
    }
    while (i < n) {
        const auto c = static_cast<unsigned char>(d[i]);
        if (c == '"' || c == '\\' || c < 0x20 || (stopAtHigh && c >= 0x80)) break;
        ++i;
    }
    return i;
}

// pos_ is at the opening quote. Returns the decoded text: a view into the
// input when nothing needed decoding, else into buffer_. With decode false
// the string is only checked and the returned view is meaningless.
Result<std::string_view> Reader::readString(bool decode) {
    const std::size_t n = data_.size();
    const std::size_t start = pos_ + 1;
    std::size_t i = start;
    bool copying = false;     // buffer_ holds the decoded text of [start, run)
    std::size_t run = start;  // start of the input not yet copied
    // Moves the pending plain text into buffer_. For a\nb, the backslash makes it copy "a", the
    // escape adds a newline, run then points at the b, and the closing quote appends "b". The
    // first call assigns, which discards the previous string's text; this is why an older token's
    // view does not survive another read.
    auto beginCopy = [&] {
        if (!copying) {
            buffer_.assign(data_.substr(start, i - start));
            copying = true;
        } else {
            buffer_.append(data_.substr(run, i - run));
        }
    };
    for (;;) {
        i = skipPlain(i, decode);
        if (i >= n) return unexpectedEnd();
        const auto c = static_cast<unsigned char>(data_[i]);
        if (c == '"') {
            pos_ = i + 1;
            if (!copying) return data_.substr(start, i - start);
            buffer_.append(data_.substr(run, i - run));
            return std::string_view(buffer_);
        }
        if (c < 0x20) return unexpectedByte(data_[i], "in string literal");
        if (c >= 0x80) {
            // Only when decoding: a valid sequence stays in the run, an
            // invalid byte becomes U+FFFD.
            std::size_t len = 0;
            // A U+FFFD that is really written in the input takes three bytes, so a length of 1 is
            // what marks an invalid byte.
            if (decodeUtf8(data_, i, len) != kReplacementChar || len != 1) {
                i += len;
                continue;
            }
            beginCopy();
            appendUtf8(buffer_, kReplacementChar);
            run = ++i;
            continue;
        }
        // An escape sequence.
        if (decode) beginCopy();
        auto out = [&](char32_t cp) {
            if (decode) appendUtf8(buffer_, cp);
        };
        ++i;
        if (i >= n) return unexpectedEnd();
        const char e = data_[i];
        switch (e) {
            case '"': out('"'); break;
            case '\\': out('\\'); break;
            case '/': out('/'); break;
            case 'b': out('\b'); break;
            case 'f': out('\f'); break;
            case 'n': out('\n'); break;
            case 'r': out('\r'); break;
            case 't': out('\t'); break;
            case 'u': {
                // Reads four digits from index at, and checks the end of the data before each one.
                // It leaves i alone, so the caller does the advancing.
                auto hex4 = [&](std::size_t at, char32_t& cp) -> Status {
                    cp = 0;
                    for (std::size_t k = at; k < at + 4; ++k) {
                        if (k >= n) return unexpectedEnd();
                        const int v = hexValue(data_[k]);
                        if (v < 0) return unexpectedByte(data_[k], "in \\u hexadecimal character escape");
                        cp = (cp << 4) | static_cast<char32_t>(v);
                    }
                    return {};
                };
                char32_t cp = 0;
                if (auto st = hex4(i + 1, cp); !st) return std::unexpected(st.error());
                // Leaves i on the last hex digit; the shared increment after the switch steps past
                // it, as it does for the one-letter escapes.
                i += 4;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    // A high surrogate pairs with an immediately following
                    // low surrogate escape; alone it stands for U+FFFD.
                    char32_t low = 0;
                    if (i + 2 < n && data_[i + 1] == '\\' && data_[i + 2] == 'u') {
                        if (auto st = hex4(i + 3, low); !st) return std::unexpected(st.error());
                        if (low >= 0xDC00 && low < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            i += 6;
                        } else {
                            // i is not moved past the second escape, so the next round reads it
                            // again on its own; it may be an ordinary character or the start of a
                            // real pair.
                            cp = kReplacementChar;
                        }
                    } else {
                        cp = kReplacementChar;
                    }
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    cp = kReplacementChar;
                }
                out(cp);
                break;
            }
            default: return unexpectedByte(e, "in string escape code");
        }
        run = ++i;
    }
}

Result<std::string_view> Reader::rawValue(std::vector<std::string_view>* elements) {
    if (error_) return std::unexpected(*error_);
    // Refuses the places where a name, a separator after a member, or nothing may stand.
    // ObjectColon and ArrayAfter pass, because nextToken consumes the colon or comma on the way to
    // the value.
    switch (state_) {
        case State::TopDone:
        case State::ObjectFirst:
        case State::ObjectNext:
        case State::ObjectAfter: return failAt("no JSON value can stand here");
        default: break;
    }
    const std::size_t depth = stack_.size();
    auto token = nextToken(false);
    if (!token) return std::unexpected(token.error());
    // An array that closes here, as in "[]" or after the last element, holds no further value to
    // return. The bracket is already consumed by then, but the sticky error keeps the reader from
    // going on.
    if (token->kind == Kind::EndArray) return unexpectedByte(']', "looking for beginning of value");
    // Saved now because values inside a container overwrite tokenStart_.
    const std::size_t start = tokenStart_;
    const bool collect = elements != nullptr && token->kind == Kind::BeginArray;
    std::size_t childStart = 0;
    // A scalar leaves the stack at its old depth and skips the loop; a container is read until its
    // own closing bracket brings the depth back.
    while (stack_.size() > depth) {
        const std::size_t before = stack_.size();
        token = nextToken(false);
        if (!token) return std::unexpected(token.error());
        if (!collect) continue;
        switch (token->kind) {
            case Kind::BeginObject:
            case Kind::BeginArray:
                // The depth before the token tells direct children from deeper values. In
                // [1,{"a":2}] the 1 and the "{" are read at depth + 1, while "a" and 2 are read at
                // depth + 2 and are not elements themselves.
                if (before == depth + 1) childStart = tokenStart_;
                break;
            case Kind::EndObject:
            case Kind::EndArray:
                // A child container closed (not the array itself).
                if (before == depth + 2) elements->push_back(data_.substr(childStart, pos_ - childStart));
                break;
            default:
                if (before == depth + 1) elements->push_back(data_.substr(tokenStart_, pos_ - tokenStart_));
        }
    }
    return data_.substr(start, pos_ - start);
}

// The value gets the same full check as in rawValue, so malformed content fails here even though
// the text is dropped.
Status Reader::skipValue() {
    auto raw = rawValue();
    if (!raw) return std::unexpected(raw.error());
    return {};
}

}  // namespace ulmor::updater::json
