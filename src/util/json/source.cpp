/*
 * Words and strips the values quoted in reading errors, and walks an in-memory JSON value through
 * the pull interface that typed readers use. describe() supplies the wording that invalid_type()
 * puts into errors, and without_found_values() later recognises that same wording to cut the
 * values out, so the two must change together. ValueSource keeps one pending value in m_next and a
 * stack of open containers in m_open: next_element() and next_key() set the pending value, and a
 * consuming call clears it before reading moves on.
 */
#include "util/json/source.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/json/format.h"
#include "util/regex.h"

namespace korivane::json {

std::string describe(Scalar const& value)
{
    // One overload per alternative of Scalar, so std::visit picks an exact match. Both integer
    // alternatives give the same text, and the sign class does not show in the message.
    struct Describer {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
        std::string operator()(std::uint64_t n) const { return fmt::format("integer `{}`", n); }
        std::string operator()(std::int64_t n) const { return fmt::format("integer `{}`", n); }
        std::string operator()(double d) const { return fmt::format("floating point `{}`", format_f64(d)); }
        std::string operator()(std::string const& s) const { return "string " + quoted_for_message(s); }
    };
    return std::visit(Describer {}, value);
}

namespace {

// Where a value quoted by describe() ends: one past its closing quotation mark, which is the first
// one not escaped (quotation marks and reverse solidi inside are escaped), or the message's end when
// it has none.
std::size_t end_of_quoted_string(std::string_view message, std::size_t from)
{
    // The extra step after a reverse solidus jumps over the escaped character, so in `a\"b"` the
    // inner mark is passed and the last one ends the value. A reverse solidus as the final
    // character takes i beyond the end, which stops the loop and returns the message's size.
    for (std::size_t i = from; i < message.size(); ++i) {
        if (message[i] == '\\')
            ++i;
        else if (message[i] == '"')
            return i + 1;
    }
    return message.size();
}

// Where a variant's name ends, past the "`, " after it: a name is not escaped, so it ends only where
// the list of expected names begins, or with the message.
std::size_t end_of_variant_name(std::string_view message, std::size_t from)
{
    // npos is the largest size_t, so std::min gives the earlier match, or the only one there is.
    // Both phrases start with the three characters skipped below: for "unknown variant `x`,
    // expected" with from at 17, the match is at 18 and the result, 21, is where "expected"
    // starts.
    auto const end =
        std::min(message.find("`, expected", from), message.find("`, there are no variants", from));
    return end == std::string_view::npos ? message.size() : end + 3;
}

} // namespace

std::string without_found_values(std::string_view message)
{
    // The openings of the values that describe() and the readers' "unknown variant" text quote. Only
    // the openings are searched for, and each value's end is found by reading on from it: a pattern
    // that matched the value whole would give up on a long one (a key of some hundred thousand
    // characters pasted into a field) and leave it in the text. A value without its end is left out
    // to the message's end.
    static Regex const opening =
        Regex::fixed(R"(\b(?:(string) "|(boolean|integer|floating point) `|unknown variant `))");
    std::string text;
    std::size_t copied = 0;
    // Each search starts at copied, past the value just dropped, so text inside a value that looks
    // like another opening is not taken for one. An opening is never empty, so copied grows on
    // each round and the loop ends.
    while (auto const found = opening.captures(message, copied)) {
        auto const whole = found->whole();
        text.append(message.substr(copied, whole.start - copied));
        // Group 1 is set only for strings and group 2 only for the backquoted scalars; with
        // neither, the match is an unknown variant. The kind is put back by hand because the match
        // took it together with the opening mark.
        if (auto const kind = found->group(1)) {
            text.append(*kind);
            copied = end_of_quoted_string(message, whole.end);
        } else if (auto const scalar = found->group(2)) {
            text.append(*scalar);
            // The printed booleans and numbers hold no backquote, so the next one closes the value
            // and no escapes need handling.
            auto const tick = message.find('`', whole.end);
            copied = tick == std::string_view::npos ? message.size() : tick + 1;
        } else {
            text.append("unknown variant, ");
            copied = end_of_variant_name(message, whole.end);
        }
    }
    text.append(message.substr(copied));
    return text;
}

Error Source::invalid_type(std::string_view expecting)
{
    // The kind is looked at first because scalar() cannot describe a container. Sequences and maps
    // are reported from here without being consumed.
    auto kind = peek();
    if (!kind)
        return kind.error();
    if (*kind == Kind::array)
        return fail(fmt::format("invalid type: sequence, expected {}", expecting));
    if (*kind == Kind::object)
        return fail(fmt::format("invalid type: map, expected {}", expecting));
    auto found = scalar();
    if (!found)
        return found.error();
    return invalid_type(*found, expecting);
}

Error Source::invalid_type(Scalar const& found, std::string_view expecting) const
{
    return fail(fmt::format("invalid type: {}, expected {}", describe(found), expecting));
}

// --- ValueSource ---

Result<Value const*> ValueSource::next_value() const
{
    // Null means the pending value was already consumed or none was set. A source built from
    // Members also lands here until begin_object() and next_key() have run, since its root is not
    // a Value.
    if (m_next == nullptr)
        return std::unexpected(fail("expected value"));
    return m_next;
}

Result<Kind> ValueSource::peek()
{
    // A Members root has no Value to inspect, so it is reported as an object until begin_object()
    // or skip() clears it.
    if (m_root_members != nullptr)
        return Kind::object;
    Value const* value = TRY(next_value());
    switch (value->type()) {
    case Value::value_t::boolean:
        return Kind::boolean;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
        return Kind::number;
    case Value::value_t::string:
        return Kind::string;
    case Value::value_t::array:
        return Kind::array;
    case Value::value_t::object:
        return Kind::object;
    case Value::value_t::null:
    // Binary and discarded values have no Kind of their own and count as null, in step with
    // scalar(), which returns nullptr for them.
    case Value::value_t::binary:
    case Value::value_t::discarded:
        return Kind::null;
    }
    return Kind::null;
}

Result<Scalar> ValueSource::scalar()
{
    Value const* value = TRY(next_value());
    // Cleared before the type is checked, so a sequence or map is consumed even though the call
    // then fails. begin_array() and begin_object() clear it only after their check and leave a
    // mismatched value pending.
    m_next = nullptr;
    switch (value->type()) {
    case Value::value_t::boolean:
        return Scalar(value->get<bool>());
    case Value::value_t::number_integer: {
        auto n = value->get<std::int64_t>();
        // A signed value can still be non-negative, for example a 5 stored as number_integer.
        // Moving it to the unsigned alternative keeps std::int64_t for negative numbers only, so
        // readers need not look for 5 in two places.
        if (n >= 0)
            return Scalar(static_cast<std::uint64_t>(n));
        return Scalar(n);
    }
    case Value::value_t::number_unsigned:
        return Scalar(value->get<std::uint64_t>());
    case Value::value_t::number_float:
        return Scalar(value->get<double>());
    case Value::value_t::string:
        return Scalar(value->get<std::string>());
    case Value::value_t::array:
        return std::unexpected(fail("invalid type: sequence, expected a single value"));
    case Value::value_t::object:
        return std::unexpected(fail("invalid type: map, expected a single value"));
    case Value::value_t::null:
    case Value::value_t::binary:
    case Value::value_t::discarded:
        return Scalar(nullptr);
    }
    return Scalar(nullptr);
}

Result<void> ValueSource::begin_array()
{
    Value const* value = TRY(next_value());
    if (!value->is_array())
        return std::unexpected(fail("invalid type: expected a sequence"));
    m_next = nullptr;
    Frame frame;
    frame.container = value;
    m_open.push_back(frame);
    return {};
}

Result<bool> ValueSource::next_element()
{
    // Needs an open array: back() on an empty stack is undefined, so this may follow only a
    // successful begin_array() whose end has not been reported yet.
    Frame& frame = m_open.back();
    if (frame.index < frame.container->size()) {
        // Points into the caller's tree without copying, so the root must outlive this source and
        // stay unmodified while it is read.
        m_next = &(*frame.container)[frame.index++];
        return true;
    }
    // The frame goes away together with the false answer, which makes the enclosing container the
    // top again; another call would advance that one instead.
    m_open.pop_back();
    return false;
}

Result<void> ValueSource::begin_object()
{
    // The root list is opened at most once. Its frame has members set and container null, and
    // next_key() and too_many_elements() tell the two sorts of frame apart by that.
    if (m_root_members != nullptr) {
        Frame frame;
        frame.members = m_root_members;
        m_open.push_back(frame);
        m_root_members = nullptr;
        return {};
    }
    Value const* value = TRY(next_value());
    if (!value->is_object())
        return std::unexpected(fail("invalid type: expected a map"));
    m_next = nullptr;
    auto const& members = value->get_ref<Value::object_t const&>();
    Frame frame;
    frame.container = value;
    frame.member = members.begin();
    m_open.push_back(frame);
    return {};
}

Result<std::optional<std::string_view>> ValueSource::next_key()
{
    Frame& frame = m_open.back();
    // A Members frame advances by index, keeping list order and repeated keys; an object frame
    // advances its map iterator. Either way the value becomes pending and the key is a view into
    // the stored string.
    if (frame.members != nullptr) {
        if (frame.index < frame.members->size()) {
            auto const& [key, value] = (*frame.members)[frame.index++];
            m_next = &value;
            return std::optional<std::string_view>(key);
        }
    } else if (frame.member != frame.container->get_ref<Value::object_t const&>().end()) {
        auto const& [key, value] = *frame.member++;
        m_next = &value;
        return std::optional<std::string_view>(key);
    }
    m_open.pop_back();
    return std::optional<std::string_view>();
}

Result<void> ValueSource::skip()
{
    if (m_root_members != nullptr) {
        m_root_members = nullptr;
        return {};
    }
    // Dropping the pointer skips a whole subtree, as nothing below it has been opened. The lookup
    // is there only to fail when no value is pending.
    TRY(next_value());
    m_next = nullptr;
    return {};
}

Result<Value const*> ValueSource::capture()
{
    Value const* value = TRY(next_value());
    m_next = nullptr;
    return value;
}

Error ValueSource::fail(std::string message) const
{
    return Error(std::move(message));
}

Error ValueSource::too_many_elements() const
{
    // The array is still open here, so its full size is reported, not the number read so far: a
    // two-field record given five elements yields "invalid length 5". With no frame, or a Members
    // frame, the length is 0.
    std::size_t length =
        m_open.empty() || m_open.back().container == nullptr ? 0 : m_open.back().container->size();
    return fail(fmt::format("invalid length {}, expected fewer elements in array", length));
}

} // namespace korivane::json
