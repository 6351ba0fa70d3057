#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.h"

namespace korivane::json {

// Receives one JSON value as a sequence of events. Records are written through this interface so
// that the same description of a record yields its compact text, its indented text and its generic
// value. Callers keep the events well nested: a key before each member value, one value per array
// element, and every begin matched by its end.
class Writer {
public:
    virtual ~Writer() = default;

    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void integer(std::int64_t value) = 0;
    virtual void unsigned_integer(std::uint64_t value) = 0;
    virtual void f64(double value) = 0;
    // A 32-bit float keeps its own shortest text in JSON text, but is widened to 64 bits in a
    // generic value (0.9f then shows as 0.8999999761581421 once that value is written out).
    virtual void f32(float value) = 0;
    virtual void string(std::string_view value) = 0;
    virtual void begin_object() = 0;
    virtual void key(std::string_view name) = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
};

enum class Layout {
    // No white space between tokens: command replies, event payloads, JSON lines.
    compact,
    // Every member and element on a line of its own, indented two spaces per level, ": " after
    // keys, "[]" and "{}" for empty containers, no line break at the end: stored files.
    indented,
};

// Appends JSON text to a buffer.
class TextWriter final : public Writer {
public:
    TextWriter(std::string& out, Layout layout) : m_out(out), m_layout(layout) {}

    void null() override;
    void boolean(bool value) override;
    void integer(std::int64_t value) override;
    void unsigned_integer(std::uint64_t value) override;
    void f64(double value) override;
    void f32(float value) override;
    void string(std::string_view value) override;
    void begin_object() override;
    void key(std::string_view name) override;
    void end_object() override;
    void begin_array() override;
    void end_array() override;

private:
    void before_value();
    void next_line_in_container();
    void close(char bracket);

    std::string& m_out;
    Layout m_layout;
    // One entry per open container: whether it has a member or element yet.
    std::vector<char> m_open_has_content;
    bool m_after_key { false };
};

// Builds a generic value.
class ValueWriter final : public Writer {
public:
    void null() override;
    void boolean(bool value) override;
    void integer(std::int64_t value) override;
    void unsigned_integer(std::uint64_t value) override;
    void f64(double value) override;
    void f32(float value) override;
    void string(std::string_view value) override;
    void begin_object() override;
    void key(std::string_view name) override;
    void end_object() override;
    void begin_array() override;
    void end_array() override;

    Value take() { return std::move(m_root); }

private:
    Value* put(Value value);

    Value m_root;
    // The open containers. Only the innermost one grows, so pointers to the outer ones stay valid.
    std::vector<Value*> m_open;
    std::string m_key;
};

// Writes a generic value as events, members in the value's own (ascending key) order. Walks with
// an explicit stack, so however deep the value is, the call stack does not grow.
void write_value(Writer& writer, Value const& value);

// A generic value as JSON text, with the same number and string forms as typed records.
// (nlohmann's own dump differs: it writes 1e+300 and refuses text that is not UTF-8.)
void append_dump(std::string& out, Value const& value, Layout layout = Layout::compact);
std::string dump(Value const& value, Layout layout = Layout::compact);

} // namespace korivane::json
