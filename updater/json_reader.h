// A strict streaming JSON reader (RFC 8259) over bytes held in memory, one
// token at a time. Commas and colons are checked and consumed implicitly;
// the grammar is enforced as the tokens are read. It has no recursion: the
// open objects and arrays are kept on an explicit stack capped at kMaxDepth,
// so hostile nesting costs one byte per level and then fails.
//
//   json::Reader r(text);
//   auto t = r.next();          // Result<json::Token>; Kind::End at the end
//   while (r.more()) { ... }    // another member or element follows?
//   auto raw = r.rawValue();    // one whole value, exactly as written
//
// Repeated member names are not rejected here (strictObject does that).
// After the single top-level value only whitespace may follow: next() then
// reports Kind::End, which is distinct from an error. The first error is
// sticky: every later call returns it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ulmor::updater::json {

// The deepest nesting of objects and arrays that the reader accepts.
inline constexpr std::size_t kMaxDepth = 10000;

enum class Kind : std::uint8_t {
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    String,  // a member name or a string value; text is decoded
    Number,  // text is the literal as written, e.g. "-1.5e3"
    True,
    False,
    Null,
    End,  // the end of the input after the top-level value
};

// "object", "array", "string", "number", "true", "false", "null", ...
[[nodiscard]] std::string_view kindName(Kind kind) noexcept;

struct Token {
    Kind kind = Kind::End;
    // String: the text with escapes decoded (lone surrogate escapes and
    // invalid UTF-8 bytes become U+FFFD); Number: the literal. Empty for the
    // other kinds. Points into the input or into the reader, and stays valid
    // until the next call on the reader.
    std::string_view text;
    // True for a String read where a member name stands.
    bool isName = false;
};

class Reader {
public:
    // The data must outlive the reader; nothing is copied.
    explicit Reader(std::string_view data) noexcept : data_(data) {}

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next token. Leading whitespace, commas and colons are consumed.
    [[nodiscard]] Result<Token> next();

    // True when another member or element follows before the end of the
    // current object or array (the next byte is neither "}" nor "]" nor the
    // end of the input). Malformed input shows up at the next call of next().
    [[nodiscard]] bool more() noexcept;

    // One whole value, where a value may stand: its exact bytes from first
    // to last (a string with its quotes and escapes undecoded; an object or
    // array with everything inside), without surrounding whitespace. The
    // value is checked in full. The view points into the input. When the
    // value is an array and `elements` is given, the raw texts of its
    // elements are appended to it as well (what json::rawElements would
    // give for the returned text), saving a second pass.
    [[nodiscard]] Result<std::string_view> rawValue(std::vector<std::string_view>* elements = nullptr);

    // Like rawValue, for a value the caller does not want.
    [[nodiscard]] Status skipValue();

    // True once the reader has failed; its error is then sticky.
    [[nodiscard]] bool failed() const noexcept { return error_.has_value(); }
    // Open objects and arrays.
    [[nodiscard]] std::size_t depth() const noexcept { return stack_.size(); }

    // Bytes consumed so far.
    [[nodiscard]] std::size_t offset() const noexcept { return pos_; }

private:
    enum class State : std::uint8_t {
        Top,          // the top-level value
        TopDone,      // after it: only the end may follow
        ArrayFirst,   // after "[": a value or "]"
        ArrayNext,    // after ",": a value
        ArrayAfter,   // after an element: "," or "]"
        ObjectFirst,  // after "{": a name or "}"
        ObjectNext,   // after ",": a name
        ObjectColon,  // after a name: ":"
        ObjectValue,  // after ":": a value
        ObjectAfter,  // after a member: "," or "}"
    };

    Result<Token> nextToken(bool decode);
    Result<Token> scalarOrOpen(char c, bool decode);
    Result<Token> close(Kind kind);
    Result<std::string_view> readString(bool decode);
    std::size_t skipPlain(std::size_t i, bool stopAtHigh) const noexcept;
    Status readNumber();
    Status readLiteral(std::string_view word);
    Status refuseBadFollower();
    void valueEnded() noexcept;
    void skipWhitespace() noexcept;
    std::unexpected<Error> failAt(std::string text);
    std::unexpected<Error> unexpectedByte(char c, std::string_view context);
    std::unexpected<Error> unexpectedEnd();

    std::string_view data_;
    std::size_t pos_ = 0;
    std::size_t tokenStart_ = 0;  // first byte of the last value token
    State state_ = State::Top;
    // One bit per open container (1 for an array), the first 64 inline, so
    // that reading a small value allocates nothing.
    class Stack {
    public:
        [[nodiscard]] std::size_t size() const noexcept { return size_; }
        [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
        void push(bool array) {
            if (size_ >= 64 && (size_ - 64) / 64 >= more_.size()) more_.push_back(0);
            std::uint64_t& word = size_ < 64 ? first_ : more_[(size_ - 64) / 64];
            const std::uint64_t bit = std::uint64_t{1} << (size_ % 64);
            word = array ? word | bit : word & ~bit;
            ++size_;
        }
        void pop() noexcept { --size_; }
        // The innermost container is an array.
        [[nodiscard]] bool topIsArray() const noexcept {
            const std::size_t i = size_ - 1;
            const std::uint64_t word = i < 64 ? first_ : more_[(i - 64) / 64];
            return (word >> (i % 64) & 1) != 0;
        }

    private:
        std::size_t size_ = 0;
        std::uint64_t first_ = 0;
        std::vector<std::uint64_t> more_;
    };
    Stack stack_;
    std::string buffer_;  // decoded string text when it differs from the input
    std::optional<Error> error_;
};

}  // namespace ulmor::updater::json
