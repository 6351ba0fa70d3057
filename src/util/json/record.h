#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "util/json/source.h"
#include "util/json/writer.h"
#include "util/result.h"

namespace korivane::json {

// The argument by which a type's description is found (argument-dependent lookup, so a description
// lives next to its type in namespace korivane).
template<class T>
struct Tag {};

// How a type is written and read. Defined below for booleans, integers, floats, texts, optionals,
// vectors, fixed-size arrays, maps with text keys, generic values, and for every type that has a
// record, enumeration or tagged-union description.
template<class T>
struct Codec;

template<class T>
concept DescribedRecord = requires
{
    json_record(Tag<T> {});
};
template<class T>
concept DescribedEnum = std::is_enum_v<T> && requires
{
    json_enum(Tag<T> {});
};
template<class T>
concept DescribedUnion = requires
{
    json_union(Tag<T> {});
};

// --- describing records ---

enum class Presence {
    // Missing when read: "missing field `name`".
    required,
    // Missing when read: the member keeps the value the record is constructed with. An empty
    // std::optional is written as null.
    defaulted,
    // A std::optional member that is not written at all when empty; read like `defaulted`.
    left_out_when_absent,
};

// Marks a field that is written and read by the Codec of its member type.
struct UseCodec {};

template<class R, class M, class Conversion = UseCodec>
struct FieldDescription {
    using Record = R;
    using Member = M;

    std::string_view name;
    M R::*member;
    Presence presence;
    Conversion conversion;
};

namespace detail {

template<class T>
struct IsOptional : std::false_type {};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {};

struct DeduceRecord {};

template<class... F>
struct FirstRecord {
    using type = void;
};
template<class F, class... Rest>
struct FirstRecord<F, Rest...> {
    using type = typename F::Record;
};

} // namespace detail

template<class R, class M>
constexpr FieldDescription<R, M> required(std::string_view name, M R::*member)
{
    return { name, member, Presence::required, {} };
}
template<class R, class M, class C>
constexpr FieldDescription<R, M, C> required(std::string_view name, M R::*member, C conversion)
{
    return { name, member, Presence::required, conversion };
}

template<class R, class M>
constexpr FieldDescription<R, M> field(std::string_view name, M R::*member)
{
    return { name, member, Presence::defaulted, {} };
}
template<class R, class M, class C>
constexpr FieldDescription<R, M, C> field(std::string_view name, M R::*member, C conversion)
{
    return { name, member, Presence::defaulted, conversion };
}

template<class R, class M>
constexpr FieldDescription<R, M> left_out_when_absent(std::string_view name, M R::*member)
{
    static_assert(detail::IsOptional<M>::value, "only a std::optional member can be left out");
    return { name, member, Presence::left_out_when_absent, {} };
}
template<class R, class M, class C>
constexpr FieldDescription<R, M, C> left_out_when_absent(std::string_view name, M R::*member, C conversion)
{
    static_assert(detail::IsOptional<M>::value, "only a std::optional member can be left out");
    return { name, member, Presence::left_out_when_absent, conversion };
}

// A field read tolerantly: any well-formed JSON value is taken as a generic value and converted by
// a function that never fails (what it cannot use becomes absent or empty). Written by the Codec
// of the member type.
template<class M>
struct ConvertedFromAnyValue {
    M (*convert)(Value const&);

    Result<void> read(Source& source, M& out) const
    {
        Value const* value = TRY(source.capture());
        out = convert(*value);
        return {};
    }
};
template<class M>
constexpr ConvertedFromAnyValue<M> from_any_value(M (*convert)(Value const&))
{
    return { convert };
}

// A field with its own writer and reader (for example a UUID kept as bytes but written as text).
template<class M>
struct CustomConversion {
    void (*write_member)(Writer&, M const&);
    Result<void> (*read_member)(Source&, M&);

    void write(Writer& writer, M const& value) const { write_member(writer, value); }
    Result<void> read(Source& source, M& out) const { return read_member(source, out); }
};
template<class M>
constexpr CustomConversion<M> custom(void (*write)(Writer&, M const&), Result<void> (*read)(Source&, M&))
{
    return { write, read };
}

template<class R, class... F>
struct RecordDescription {
    std::string_view name;
    // "struct", or "struct variant" for the variant of a tagged union: error texts name the record
    // as "<kind> <name>", e.g. "struct Turn", "struct variant PointerState::Hit".
    std::string_view kind;
    std::tuple<F...> fields;
};

// A record: its name and its fields in wire order (the order in which they are written, and in
// which the array form of the record lists their values).
template<class R = detail::DeduceRecord, class... F>
constexpr auto record(std::string_view name, F... fields)
{
    using Record = std::conditional_t<std::is_same_v<R, detail::DeduceRecord>,
                                      typename detail::FirstRecord<F...>::type, R>;
    static_assert(!std::is_void_v<Record>, "a record without fields names its type: json::record<T>(name)");
    static_assert((std::is_same_v<typename F::Record, Record> && ...), "every field belongs to the record");
    return RecordDescription<Record, F...> { name, "struct", std::tuple<F...>(fields...) };
}

// The members of one variant of a tagged union, named "<Union>::<Variant>" in error texts.
template<class R = detail::DeduceRecord, class... F>
constexpr auto struct_variant(std::string_view name, F... fields)
{
    auto description = record<R>(name, fields...);
    description.kind = "struct variant";
    return description;
}

// --- describing enumerations and tagged unions ---

template<class E, std::size_t N>
struct EnumDescription {
    std::array<std::string_view, N> names;
};

// An enumeration whose values 0, 1, 2 … are written as these wire names.
template<class E, class... S>
constexpr EnumDescription<E, sizeof...(S)> enumeration(S... names)
{
    return { { std::string_view(names)... } };
}

template<class V, std::size_t N>
struct UnionDescription {
    std::string_view tag;
    std::string_view name;
    std::array<std::string_view, N> names;
};

// A std::variant written as one object whose first member is the tag (holding the wire name of
// the alternative, in the order of the variant's alternatives) followed by the members of the
// alternative, each alternative being a described record.
template<class V, class... S>
constexpr UnionDescription<V, sizeof...(S)> tagged_union(std::string_view tag, std::string_view name,
                                                         S... names)
{
    static_assert(sizeof...(S) == std::variant_size_v<V>, "one wire name per alternative");
    return { tag, name, { std::string_view(names)... } };
}

template<class R>
inline constexpr auto record_description = json_record(Tag<R> {});
template<class E>
inline constexpr auto enum_description = json_enum(Tag<E> {});
template<class V>
inline constexpr auto union_description = json_union(Tag<V> {});

// --- error texts shared by the readers ---

namespace detail {

// "unknown variant `x`, expected one of `a`, `b`" (or "expected `a`", "expected `a` or `b`").
std::string unknown_variant(std::string_view found, std::span<std::string_view const> names);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "invalid length 3, expected struct Rect with 4 elements"
std::string invalid_length(std::size_t length, std::string_view expecting);
std::string elements_expectation(std::string_view expecting, std::size_t count);

template<class T>
constexpr std::string_view integer_name()
{
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1:
        return is_signed ? "i8" : "u8";
    case 2:
        return is_signed ? "i16" : "u16";
    case 4:
        return is_signed ? "i32" : "u32";
    default:
        return is_signed ? "i64" : "u64";
    }
}

template<class T>
Result<void> read_with_codec(Source& source, T& out);

} // namespace detail

// --- codecs of plain values ---

template<>
struct Codec<bool> {
    static void write(Writer& writer, bool value) { writer.boolean(value); }
    static Result<void> read(Source& source, bool& out)
    {
        if (TRY(source.peek()) != Kind::boolean)
            return std::unexpected(source.invalid_type("a boolean"));
        out = std::get<bool>(TRY(source.scalar()));
        return {};
    }
};

template<class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) struct Codec<T> {
    static constexpr std::string_view EXPECTING = detail::integer_name<T>();

    static void write(Writer& writer, T value)
    {
        if constexpr (std::is_signed_v<T>)
            writer.integer(value);
        else
            writer.unsigned_integer(value);
    }
    static Result<void> read(Source& source, T& out)
    {
        if (TRY(source.peek()) != Kind::number)
            return std::unexpected(source.invalid_type(EXPECTING));
        Scalar found = TRY(source.scalar());
        if (auto const* n = std::get_if<std::uint64_t>(&found)) {
            if (*n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(
                    source.fail(fmt::format("invalid value: integer `{}`, expected {}", *n, EXPECTING)));
            out = static_cast<T>(*n);
            return {};
        }
        if (auto const* n = std::get_if<std::int64_t>(&found)) {
            if (std::is_unsigned_v<T> || *n < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                return std::unexpected(
                    source.fail(fmt::format("invalid value: integer `{}`, expected {}", *n, EXPECTING)));
            out = static_cast<T>(*n);
            return {};
        }
        return std::unexpected(source.invalid_type(found, EXPECTING));
    }
};

namespace detail {

// A double narrowed to a float as IEEE rounding to nearest does it: a value past the float range
// becomes infinite. (A plain conversion of such a value is undefined behaviour.)
inline float narrow_to_float(double value)
{
    // Halfway between the largest float and 2^128; from here on, rounding goes to infinity.
    constexpr double OVERFLOW_AT = 0x1.ffffffp+127;
    if (value >= OVERFLOW_AT)
        return std::numeric_limits<float>::infinity();
    if (value <= -OVERFLOW_AT)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace detail

template<std::floating_point T>
struct Codec<T> {
    static constexpr std::string_view EXPECTING = sizeof(T) == 4 ? "f32" : "f64";

    static void write(Writer& writer, T value)
    {
        if constexpr (sizeof(T) == 4)
            writer.f32(value);
        else
            writer.f64(static_cast<double>(value));
    }
    static Result<void> read(Source& source, T& out)
    {
        if (TRY(source.peek()) != Kind::number)
            return std::unexpected(source.invalid_type(EXPECTING));
        Scalar found = TRY(source.scalar());
        if (auto const* n = std::get_if<std::uint64_t>(&found))
            out = static_cast<T>(*n);
        else if (auto const* i = std::get_if<std::int64_t>(&found))
            out = static_cast<T>(*i);
        else if constexpr (sizeof(T) == 4) {
            // Infinity would be written back as null, and a stored file could no longer be read.
            float const narrowed = detail::narrow_to_float(std::get<double>(found));
            if (std::isinf(narrowed))
                return std::unexpected(source.fail("number out of range"));
            out = narrowed;
        } else
            out = static_cast<T>(std::get<double>(found));
        return {};
    }
};

template<>
struct Codec<std::string> {
    static void write(Writer& writer, std::string const& value) { writer.string(value); }
    static Result<void> read(Source& source, std::string& out)
    {
        if (TRY(source.peek()) != Kind::string)
            return std::unexpected(source.invalid_type("a string"));
        out = std::get<std::string>(TRY(source.scalar()));
        return {};
    }
};

template<>
struct Codec<Value> {
    static void write(Writer& writer, Value const& value) { write_value(writer, value); }
    static Result<void> read(Source& source, Value& out)
    {
        out = *TRY(source.capture());
        return {};
    }
};

// Absent is null; null reads as absent.
template<class T>
struct Codec<std::optional<T>> {
    static void write(Writer& writer, std::optional<T> const& value)
    {
        if (value)
            Codec<T>::write(writer, *value);
        else
            writer.null();
    }
    static Result<void> read(Source& source, std::optional<T>& out)
    {
        if (TRY(source.peek()) == Kind::null) {
            TRY(source.scalar());
            out.reset();
            return {};
        }
        out.emplace();
        return Codec<T>::read(source, *out);
    }
};

template<class T>
struct Codec<std::vector<T>> {
    static void write(Writer& writer, std::vector<T> const& value)
    {
        writer.begin_array();
        for (auto const& element : value)
            Codec<T>::write(writer, element);
        writer.end_array();
    }
    static Result<void> read(Source& source, std::vector<T>& out)
    {
        if (TRY(source.peek()) != Kind::array)
            return std::unexpected(source.invalid_type("a sequence"));
        TRY(source.begin_array());
        out.clear();
        while (TRY(source.next_element())) {
            out.emplace_back();
            TRY(Codec<T>::read(source, out.back()));
        }
        return {};
    }
};

// Exactly N elements: "invalid length 3, expected an array of length 4" for any other count.
template<class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static std::string expecting() { return fmt::format("an array of length {}", N); }

    static void write(Writer& writer, std::array<T, N> const& value)
    {
        writer.begin_array();
        for (auto const& element : value)
            Codec<T>::write(writer, element);
        writer.end_array();
    }
    static Result<void> read(Source& source, std::array<T, N>& out)
    {
        if (TRY(source.peek()) != Kind::array)
            return std::unexpected(source.invalid_type(expecting()));
        TRY(source.begin_array());
        std::size_t count = 0;
        while (TRY(source.next_element())) {
            if (count < N) {
                TRY(Codec<T>::read(source, out[count]));
            } else {
                T surplus {};
                TRY(Codec<T>::read(source, surplus));
            }
            ++count;
        }
        if (count != N)
            return std::unexpected(source.fail(detail::invalid_length(count, expecting())));
        return {};
    }
};

// An object with arbitrary keys, written in ascending byte order; a key given twice keeps its last
// value.
template<class T>
struct Codec<std::map<std::string, T>> {
    static void write(Writer& writer, std::map<std::string, T> const& value)
    {
        writer.begin_object();
        for (auto const& [key, element] : value) {
            writer.key(key);
            Codec<T>::write(writer, element);
        }
        writer.end_object();
    }
    static Result<void> read(Source& source, std::map<std::string, T>& out)
    {
        if (TRY(source.peek()) != Kind::object)
            return std::unexpected(source.invalid_type("a map"));
        TRY(source.begin_object());
        out.clear();
        while (true) {
            auto key = TRY(source.next_key());
            if (!key)
                break;
            std::string name(*key);
            T element {};
            TRY(Codec<T>::read(source, element));
            out.insert_or_assign(std::move(name), std::move(element));
        }
        return {};
    }
};

// --- enumerations ---

template<DescribedEnum E>
constexpr std::string_view wire_name(E value)
{
    return enum_description<E>.names[static_cast<std::size_t>(value)];
}

// The value whose wire name equals the text exactly (case-sensitive, untrimmed).
template<DescribedEnum E>
constexpr std::optional<E> match_wire_name(std::string_view text)
{
    auto const& names = enum_description<E>.names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

// As match_wire_name, failing with "unknown variant `x`, expected one of `a`, `b`, …".
template<DescribedEnum E>
Result<E> parse_wire_name(std::string_view text)
{
    if (auto value = match_wire_name<E>(text))
        return *value;
    return fail(detail::unknown_variant(text, enum_description<E>.names));
}

// Read from a string holding the wire name, or from an object with that name as its only key and
// null as its value.
template<DescribedEnum E>
struct Codec<E> {
    static void write(Writer& writer, E value) { writer.string(wire_name(value)); }
    static Result<void> read(Source& source, E& out)
    {
        Kind kind = TRY(source.peek());
        if (kind == Kind::string) {
            auto text = std::get<std::string>(TRY(source.scalar()));
            auto value = match_wire_name<E>(text);
            if (!value)
                return std::unexpected(source.fail(detail::unknown_variant(text, enum_description<E>.names)));
            out = *value;
            return {};
        }
        if (kind != Kind::object)
            return std::unexpected(source.invalid_type("variant identifier"));
        TRY(source.begin_object());
        auto key = TRY(source.next_key());
        if (!key)
            return std::unexpected(source.fail("invalid value: map, expected map with a single key"));
        auto value = match_wire_name<E>(*key);
        if (!value)
            return std::unexpected(source.fail(detail::unknown_variant(*key, enum_description<E>.names)));
        if (TRY(source.peek()) != Kind::null)
            return std::unexpected(source.invalid_type("unit"));
        TRY(source.scalar());
        if (TRY(source.next_key()))
            return std::unexpected(source.fail("invalid value: map, expected map with a single key"));
        out = *value;
        return {};
    }
};

// --- records ---

namespace detail {

template<class F, class M>
void write_member(F const& field, Writer& writer, M const& value)
{
    if constexpr (requires { field.conversion.write(writer, value); })
        field.conversion.write(writer, value);
    else
        Codec<M>::write(writer, value);
}

template<class F, class M>
Result<void> read_member(F const& field, Source& source, M& value)
{
    if constexpr (requires { field.conversion.read(source, value); })
        return field.conversion.read(source, value);
    else
        return Codec<M>::read(source, value);
}

} // namespace detail

// Objects with members in any order: unknown members are skipped with their value, a member given
// twice fails, and after the last member every required one must have been seen. Also the array
// form: the fields' values in wire order, trailing ones with defaults may be missing.
template<DescribedRecord R>
struct Codec<R> {
    static constexpr auto const& DESCRIPTION = record_description<R>;
    static constexpr std::size_t FIELD_COUNT =
        std::tuple_size_v<std::remove_cvref_t<decltype(DESCRIPTION.fields)>>;
    static constexpr auto NAMES = std::apply(
        [](auto const&... fields) { return std::array<std::string_view, FIELD_COUNT> { fields.name... }; },
        DESCRIPTION.fields);
    static constexpr auto REQUIRED = std::apply(
        [](auto const&... fields) {
            return std::array<bool, FIELD_COUNT> { (fields.presence == Presence::required)... };
        },
        DESCRIPTION.fields);

    static std::string expecting() { return fmt::format("{} {}", DESCRIPTION.kind, DESCRIPTION.name); }

    // The members alone, for a tagged union that writes its tag first.
    static void write_members(Writer& writer, R const& value)
    {
        std::apply([&](auto const&... fields) { (write_field(fields, writer, value), ...); },
                   DESCRIPTION.fields);
    }

    static void write(Writer& writer, R const& value)
    {
        writer.begin_object();
        write_members(writer, value);
        writer.end_object();
    }

    static Result<void> read(Source& source, R& out)
    {
        Kind kind = TRY(source.peek());
        if (kind == Kind::object)
            return read_object(source, out);
        if (kind == Kind::array)
            return read_array(source, out);
        return std::unexpected(source.invalid_type(expecting()));
    }

private:
    template<class F>
    static void write_field(F const& field, Writer& writer, R const& value)
    {
        auto const& member = value.*(field.member);
        if constexpr (detail::IsOptional<typename F::Member>::value) {
            if (field.presence == Presence::left_out_when_absent && !member)
                return;
        }
        writer.key(field.name);
        detail::write_member(field, writer, member);
    }

    static std::size_t find(std::string_view key)
    {
        for (std::size_t i = 0; i < FIELD_COUNT; ++i)
            if (NAMES[i] == key)
                return i;
        return FIELD_COUNT;
    }

    template<std::size_t... I>
    static Result<void> read_field(Source& source, R& out, std::size_t index, std::index_sequence<I...>)
    {
        Result<void> result;
        (void)((index == I ? (result = detail::read_member(std::get<I>(DESCRIPTION.fields), source,
                                                           out.*(std::get<I>(DESCRIPTION.fields).member)),
                              true)
                           : false) ||
               ...);
        return result;
    }
    static Result<void> read_field(Source& source, R& out, std::size_t index)
    {
        return read_field(source, out, index, std::make_index_sequence<FIELD_COUNT> {});
    }

    static Result<void> read_object(Source& source, R& out)
    {
        TRY(source.begin_object());
        std::array<bool, FIELD_COUNT> seen {};
        while (true) {
            auto key = TRY(source.next_key());
            if (!key)
                break;
            std::size_t index = find(*key);
            if (index == FIELD_COUNT) {
                TRY(source.skip());
                continue;
            }
            if (seen[index])
                return std::unexpected(source.fail_at_key(detail::duplicate_field(NAMES[index])));
            seen[index] = true;
            TRY(read_field(source, out, index));
        }
        for (std::size_t i = 0; i < FIELD_COUNT; ++i)
            if (REQUIRED[i] && !seen[i])
                return std::unexpected(source.fail(detail::missing_field(NAMES[i])));
        return {};
    }

    static Result<void> read_array(Source& source, R& out)
    {
        TRY(source.begin_array());
        for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
            if (!TRY(source.next_element())) {
                // The elements ran out: the remaining fields keep their defaults unless one of them
                // is required, which is then named by its position.
                for (std::size_t j = i; j < FIELD_COUNT; ++j)
                    if (REQUIRED[j])
                        return std::unexpected(source.fail(detail::invalid_length(
                            j, detail::elements_expectation(expecting(), FIELD_COUNT))));
                return {};
            }
            TRY(read_field(source, out, i));
        }
        if (TRY(source.next_element()))
            return std::unexpected(source.too_many_elements());
        return {};
    }
};

// --- tagged unions ---

// The tag may stand anywhere in the object: the other members are kept, in order and with
// repeats, until the object ends, and are then read as the members of the tagged alternative.
template<DescribedUnion V>
struct Codec<V> {
    static constexpr auto const& DESCRIPTION = union_description<V>;

    static std::string expecting() { return fmt::format("internally tagged enum {}", DESCRIPTION.name); }

    static void write(Writer& writer, V const& value)
    {
        writer.begin_object();
        writer.key(DESCRIPTION.tag);
        writer.string(DESCRIPTION.names[value.index()]);
        std::visit(
            [&](auto const& alternative) {
                Codec<std::remove_cvref_t<decltype(alternative)>>::write_members(writer, alternative);
            },
            value);
        writer.end_object();
    }

    static Result<void> read(Source& source, V& out)
    {
        if (TRY(source.peek()) != Kind::object)
            return std::unexpected(source.invalid_type(expecting()));
        TRY(source.begin_object());
        std::optional<std::size_t> variant;
        ValueSource::Members kept;
        while (true) {
            auto key = TRY(source.next_key());
            if (!key)
                break;
            if (*key != DESCRIPTION.tag) {
                std::string name(*key);
                kept.emplace_back(std::move(name), *TRY(source.capture()));
                continue;
            }
            if (variant)
                return std::unexpected(source.fail_at_key(detail::duplicate_field(DESCRIPTION.tag)));
            if (TRY(source.peek()) != Kind::string)
                return std::unexpected(source.invalid_type("variant identifier"));
            auto text = std::get<std::string>(TRY(source.scalar()));
            for (std::size_t i = 0; i < DESCRIPTION.names.size() && !variant; ++i)
                if (DESCRIPTION.names[i] == text)
                    variant = i;
            if (!variant)
                return std::unexpected(source.fail(detail::unknown_variant(text, DESCRIPTION.names)));
        }
        if (!variant)
            return std::unexpected(source.fail(detail::missing_field(DESCRIPTION.tag)));
        ValueSource members(kept);
        auto result =
            read_alternative(members, out, *variant, std::make_index_sequence<std::variant_size_v<V>> {});
        if (!result)
            return std::unexpected(source.fail(result.error().message()));
        return {};
    }

private:
    template<std::size_t... I>
    static Result<void> read_alternative(Source& members, V& out, std::size_t index,
                                         std::index_sequence<I...>)
    {
        Result<void> result;
        (void)((index == I ? (result = Codec<std::variant_alternative_t<I, V>>::read(
                                  members, out.template emplace<I>()),
                              true)
                           : false) ||
               ...);
        return result;
    }
};

// --- entry points ---

template<class T>
void write(Writer& writer, T const& value)
{
    Codec<T>::write(writer, value);
}

template<class T>
Result<void> read(Source& source, T& out)
{
    return Codec<T>::read(source, out);
}

template<class T>
void append_compact(std::string& out, T const& value)
{
    TextWriter writer(out, Layout::compact);
    Codec<T>::write(writer, value);
}

template<class T>
std::string to_compact(T const& value)
{
    std::string out;
    append_compact(out, value);
    return out;
}

template<class T>
void append_indented(std::string& out, T const& value)
{
    TextWriter writer(out, Layout::indented);
    Codec<T>::write(writer, value);
}

template<class T>
std::string to_indented(T const& value)
{
    std::string out;
    append_indented(out, value);
    return out;
}

// The compact or the indented text, as the layout says.
template<class T>
std::string to_text(T const& value, Layout layout)
{
    std::string out;
    TextWriter writer(out, layout);
    Codec<T>::write(writer, value);
    return out;
}

template<class T>
Value to_value(T const& value)
{
    ValueWriter writer;
    Codec<T>::write(writer, value);
    return writer.take();
}

// The whole text must be one value; only white space may follow it ("trailing characters").
template<class T>
Result<T> from_text(std::string_view text)
{
    TextSource source(text);
    T out {};
    TRY(Codec<T>::read(source, out));
    TRY(source.finish());
    return out;
}

// The first value of a text, ignoring whatever follows it; nothing when the text is empty or
// white space.
template<class T>
Result<std::optional<T>> first_from_text(std::string_view text)
{
    TextSource source(text);
    if (source.at_end())
        return std::optional<T>();
    T out {};
    TRY(Codec<T>::read(source, out));
    return std::optional<T>(std::move(out));
}

template<class T>
Result<T> from_value(Value const& value)
{
    ValueSource source(value);
    T out {};
    TRY(Codec<T>::read(source, out));
    return out;
}

// A generic value from JSON text, by the same strict rules and nesting limit as typed reading.
// Use this rather than nlohmann::json::parse, which has no nesting limit and other error texts.
Result<Value> parse(std::string_view text);

} // namespace korivane::json
