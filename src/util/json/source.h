#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/json/value.h"
#include "util/result.h"

namespace korivane::json {

enum class Kind { null, boolean, number, string, array, object };

// One value that is not a container. Numbers are classed as the parser found them: a non-negative
// integer, a negative integer, or floating point (anything with a fraction or exponent, and integers
// too large for 64 bits).
using Scalar = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string>;

// How an error message names a value that was found: null, boolean `true`, integer `5`,
// floating point `1.5`, string "text" (sequences and maps are named by Source::invalid_type).
std::string describe(Scalar const& value);

// A reading error's text with the values it quotes left out and their kinds kept, for logs, where a
// value that was sent may be a secret: `invalid type: string "sk-1", expected u32` becomes
// `invalid type: string, expected u32`, `unknown variant `x`, expected ...` becomes
// `unknown variant, expected ...`. The names of fields, keys, commands and variants stay.
std::string without_found_values(std::string_view message);

// Where typed readers take their values from: JSON text (TextSource) or a generic value
// (ValueSource). The record readers are written once against this interface.
//
// Protocol: peek() tells the kind of the next value; then exactly one of scalar(), skip(),
// capture(), begin_array() or begin_object() consumes it. After begin_array(), each true answer of
// next_element() must be followed by one value; after begin_object(), each key returned by
// next_key() must be followed by its value. The view returned by next_key() and the pointer returned
// by capture() are valid until the next call on the source.
class Source {
public:
    virtual ~Source() = default;

    virtual Result<Kind> peek() = 0;
    virtual Result<Scalar> scalar() = 0;
    virtual Result<void> begin_array() = 0;
    // True when another element follows; false once the array has ended (and is consumed).
    virtual Result<bool> next_element() = 0;
    virtual Result<void> begin_object() = 0;
    // The next member's key, or nothing once the object has ended (and is consumed).
    virtual Result<std::optional<std::string_view>> next_key() = 0;
    // Consumes the next value, which must still be well-formed JSON.
    virtual Result<void> skip() = 0;
    // Consumes the next value as a generic value.
    virtual Result<Value const*> capture() = 0;

    // An error at the place where reading stands; text sources append " at line L column C".
    virtual Error fail(std::string message) const = 0;
    // An error about the key that next_key() returned last (a repeated field). Text sources name the
    // place where the key ends, before its ":", as they would had reading stopped there.
    virtual Error fail_at_key(std::string message) const { return fail(std::move(message)); }
    // The error for an array form with more elements than the record has fields, called after
    // next_element() answered true once too often.
    virtual Error too_many_elements() const = 0;

    // "invalid type: <what the next value is>, expected <expecting>". Consumes the value when it is
    // a scalar (its description needs it); a malformed value yields its own syntax error instead.
    Error invalid_type(std::string_view expecting);
    // The same for a scalar already consumed.
    Error invalid_type(Scalar const& found, std::string_view expecting) const;
};

// A streaming pull reader over JSON text, strict RFC 8259: no comments, no trailing commas, no raw
// control characters in strings, white space only space, tab, line feed and carriage return, and
// strings must be well-formed UTF-8. Arrays and objects nest at most 127 deep; opening a 128th
// level fails with "recursion limit exceeded". Every error ends with " at line L column C", the
// column counting the bytes of that line up to where the reader stood.
class TextSource final : public Source {
public:
    static constexpr std::size_t MAX_DEPTH = 127;

    explicit TextSource(std::string_view text) : m_text(text) {}

    Result<Kind> peek() override;
    Result<Scalar> scalar() override;
    Result<void> begin_array() override;
    Result<bool> next_element() override;
    Result<void> begin_object() override;
    Result<std::optional<std::string_view>> next_key() override;
    Result<void> skip() override;
    Result<Value const*> capture() override;
    Error fail(std::string message) const override;
    Error fail_at_key(std::string message) const override;
    Error too_many_elements() const override;

    // After the value: only white space may follow, else "trailing characters".
    Result<void> finish();
    // Skips white space and tells whether anything follows.
    bool at_end();

private:
    struct Position {
        std::size_t line;
        std::size_t column;
    };

    void skip_white_space();
    Position position() const { return { m_line, m_pos - m_line_start }; }
    Error fail_at(Position where, std::string_view message) const;
    Error fail_on_next(std::string_view message) const; // names the byte the reader looked at
    Error fail_at_end(std::string_view message) const;
    Result<void> open(char bracket);
    Result<Scalar> parse_literal();
    Result<Scalar> parse_number();
    Result<void> parse_string(std::string* out);
    Result<void> parse_escape(std::string* out);
    Result<unsigned> parse_hex4();
    Result<Value> build_value();

    std::string_view m_text;
    std::size_t m_pos { 0 };
    std::size_t m_line { 1 };
    std::size_t m_line_start { 0 };
    // One entry per open container: whether its first element or member is still to come.
    std::vector<char> m_open_at_start;
    Position m_last_comma { 1, 0 };
    std::string m_key;
    Position m_key_end { 1, 0 };
    Value m_captured;
};

// Reads from a generic value. Object members come in ascending key order and can never repeat;
// errors carry no position.
class ValueSource final : public Source {
public:
    // Members kept in their original order, with repeats (the body of a tagged union).
    using Members = std::vector<std::pair<std::string, Value>>;

    explicit ValueSource(Value const& root) : m_next(&root) {}
    explicit ValueSource(Members const& root) : m_root_members(&root) {}

    Result<Kind> peek() override;
    Result<Scalar> scalar() override;
    Result<void> begin_array() override;
    Result<bool> next_element() override;
    Result<void> begin_object() override;
    Result<std::optional<std::string_view>> next_key() override;
    Result<void> skip() override;
    Result<Value const*> capture() override;
    Error fail(std::string message) const override;
    Error too_many_elements() const override;

private:
    struct Frame {
        Value const* container { nullptr };
        std::size_t index { 0 };
        Value::object_t::const_iterator member;
        Members const* members { nullptr };
    };

    Result<Value const*> next_value() const;

    Value const* m_next { nullptr };
    Members const* m_root_members { nullptr };
    std::vector<Frame> m_open;
};

} // namespace korivane::json
