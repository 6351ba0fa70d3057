/*
 * Turns a sequence of JSON events into text or into a generic value. TextWriter appends each token
 * to the caller's buffer as it arrives, working out commas and indentation from one flag per open
 * container. ValueWriter stores each value in the innermost open container instead. write_value()
 * walks an existing Value and feeds it to either, and the dump functions are that walk into a
 * TextWriter. Events must be well nested, since each end pops the entry its begin pushed.
 */
#include "util/json/writer.h"

#include <cmath>

#include <fmt/format.h>

#include "util/json/format.h"

namespace korivane::json {

// --- TextWriter ---

void TextWriter::next_line_in_container()
{
    // A reference, so that setting it below marks the container as filled for the next comma and
    // for close().
    char& has_content = m_open_has_content.back();
    if (has_content)
        m_out += ',';
    has_content = 1;
    if (m_layout == Layout::indented) {
        m_out += '\n';
        // The open container is already on the stack: members of the outermost object get 2 * 1 =
        // 2 spaces.
        m_out.append(2 * m_open_has_content.size(), ' ');
    }
}

void TextWriter::before_value()
{
    // A value after a key continues the key's line, since key() has already written the comma and
    // line break. Other values are array elements, which need their own, or the root, which gets
    // none.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (!m_open_has_content.empty())
        next_line_in_container();
}

void TextWriter::close(char bracket)
{
    bool had_content = m_open_has_content.back();
    // Popping before indenting lines the bracket up with the line that opened the container. An
    // empty one skips the break and stays "{}" or "[]".
    m_open_has_content.pop_back();
    if (had_content && m_layout == Layout::indented) {
        m_out += '\n';
        m_out.append(2 * m_open_has_content.size(), ' ');
    }
    m_out += bracket;
}

void TextWriter::null()
{
    before_value();
    m_out += "null";
}

void TextWriter::boolean(bool value)
{
    before_value();
    m_out += value ? "true" : "false";
}

void TextWriter::integer(std::int64_t value)
{
    before_value();
    fmt::format_to(std::back_inserter(m_out), "{}", value);
}

void TextWriter::unsigned_integer(std::uint64_t value)
{
    before_value();
    fmt::format_to(std::back_inserter(m_out), "{}", value);
}

void TextWriter::f64(double value)
{
    before_value();
    append_f64(m_out, value);
}

void TextWriter::f32(float value)
{
    before_value();
    append_f32(m_out, value);
}

void TextWriter::string(std::string_view value)
{
    before_value();
    append_quoted(m_out, value);
}

void TextWriter::begin_object()
{
    before_value();
    m_out += '{';
    m_open_has_content.push_back(0);
}

void TextWriter::key(std::string_view name)
{
    // Called directly and not through before_value(), as a key always starts a new item.
    next_line_in_container();
    append_quoted(m_out, name);
    m_out += m_layout == Layout::indented ? ": " : ":";
    m_after_key = true;
}

void TextWriter::end_object()
{
    close('}');
}

void TextWriter::begin_array()
{
    before_value();
    m_out += '[';
    m_open_has_content.push_back(0);
}

void TextWriter::end_array()
{
    close(']');
}

// --- ValueWriter ---

Value* ValueWriter::put(Value value)
{
    // The returned pointer addresses the stored value, not the argument, so a begin call can push
    // it and later values land inside the tree.
    if (m_open.empty()) {
        m_root = std::move(value);
        return &m_root;
    }
    Value& container = *m_open.back();
    if (container.is_object()) {
        // A repeated key replaces the earlier value. m_key is needed only until this lookup, so
        // nested objects may overwrite it.
        Value& slot = container[m_key];
        slot = std::move(value);
        return &slot;
    }
    container.push_back(std::move(value));
    return &container.back();
}

void ValueWriter::null()
{
    put(nullptr);
}

void ValueWriter::boolean(bool value)
{
    put(value);
}

void ValueWriter::integer(std::int64_t value)
{
    // Non-negative integers are stored as unsigned, as the parser classes them.
    if (value >= 0)
        put(static_cast<std::uint64_t>(value));
    else
        put(value);
}

void ValueWriter::unsigned_integer(std::uint64_t value)
{
    put(value);
}

void ValueWriter::f64(double value)
{
    // JSON has no form for NaN or infinity, so they are stored as null; f32() passes through here
    // for the same rule.
    if (std::isfinite(value))
        put(value);
    else
        put(nullptr);
}

void ValueWriter::f32(float value)
{
    f64(static_cast<double>(value));
}

void ValueWriter::string(std::string_view value)
{
    put(std::string(value));
}

void ValueWriter::begin_object()
{
    m_open.push_back(put(Value::object()));
}

void ValueWriter::key(std::string_view name)
{
    m_key.assign(name);
}

void ValueWriter::end_object()
{
    m_open.pop_back();
}

void ValueWriter::begin_array()
{
    m_open.push_back(put(Value::array()));
}

void ValueWriter::end_array()
{
    m_open.pop_back();
}

// --- generic values ---

void write_value(Writer& writer, Value const& value)
{
    // A container being walked and its next child to write, which stands in for a recursive call.
    struct Frame {
        Value const* container;
        Value::const_iterator next;
    };
    std::vector<Frame> open;

    auto emit = [&](Value const& item) {
        switch (item.type()) {
        case Value::value_t::object:
            writer.begin_object();
            open.push_back({ &item, item.cbegin() });
            break;
        case Value::value_t::array:
            writer.begin_array();
            open.push_back({ &item, item.cbegin() });
            break;
        case Value::value_t::string:
            writer.string(item.get_ref<std::string const&>());
            break;
        case Value::value_t::boolean:
            writer.boolean(item.get<bool>());
            break;
        case Value::value_t::number_integer:
            writer.integer(item.get<std::int64_t>());
            break;
        case Value::value_t::number_unsigned:
            writer.unsigned_integer(item.get<std::uint64_t>());
            break;
        case Value::value_t::number_float:
            writer.f64(item.get<double>());
            break;
        case Value::value_t::null:
        // Binary and discarded values have no JSON counterpart and are written as null.
        case Value::value_t::binary:
        case Value::value_t::discarded:
            writer.null();
            break;
        }
    };

    // A single value leaves the stack empty, so the loop does not run.
    emit(value);
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.next == frame.container->cend()) {
            if (frame.container->is_object())
                writer.end_object();
            else
                writer.end_array();
            open.pop_back();
            continue;
        }
        // Advancing the stored iterator now lets the walk resume at the following child once a
        // nested container is finished.
        auto item = frame.next++;
        // Only object iterators have a key; nlohmann throws when key() is called on an array's.
        if (frame.container->is_object())
            writer.key(item.key());
        emit(*item); // may grow `open`: `frame` is not used after this
    }
}

void append_dump(std::string& out, Value const& value, Layout layout)
{
    TextWriter writer(out, layout);
    write_value(writer, value);
}

std::string dump(Value const& value, Layout layout)
{
    std::string out;
    append_dump(out, value, layout);
    return out;
}

} // namespace korivane::json
