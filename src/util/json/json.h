#pragma once

// JSON for the whole program: the one place that knows how records are written and read.
//
// Declaring a record: a struct with public fields named like their wire fields, and next to it,
// in namespace korivane, a constexpr `json_record` that lists the fields in wire order. Writing
// and reading (text or generic value, object or array form) are derived from that list.
//
//     struct TokenUsage {
//         std::uint64_t input = 0;
//         std::uint64_t output = 0;
//     };
//     constexpr auto json_record(json::Tag<TokenUsage>)
//     {
//         return json::record("TokenUsage",                          // errors say "struct TokenUsage"
//             json::required("input", &TokenUsage::input),           // missing: "missing field `input`"
//             json::required("output", &TokenUsage::output));
//     }
//
//     struct Turn {
//         std::string role;
//         bool pinned = false;                          // missing when read: keeps its initial value
//         std::optional<std::string> screenshot_hash;   // written as null when absent
//         std::optional<std::string> window_title;      // not written at all when absent
//         ...
//     };
//     constexpr auto json_record(json::Tag<Turn>)
//     {
//         return json::record("Turn",
//             json::required("role", &Turn::role),
//             json::field("pinned", &Turn::pinned),
//             json::field("screenshot_hash", &Turn::screenshot_hash),
//             json::left_out_when_absent("window_title", &Turn::window_title));
//     }
//
// A field may carry its own conversion as a third argument:
//     json::field("target_text", &GuidanceStep::target_text, json::from_any_value(&optional_text))
//         reads any well-formed value and converts it with a function that never fails;
//     json::field("id", &Session::id, json::custom(&write_uuid, &read_uuid))
//         gives a writer `void(json::Writer&, M const&)` and a reader `Result<void>(json::Source&, M&)`.
//
// Enumerations and tagged unions (std::variant of described records):
//     constexpr auto json_enum(json::Tag<Role>) { return json::enumeration<Role>("user", "assistant"); }
//     constexpr auto json_record(json::Tag<PointerHit>)
//     {
//         return json::struct_variant("PointerState::Hit", json::required("rect", &PointerHit::rect));
//     }
//     using PointerState = std::variant<PointerHit, PointerMiss>;
//     constexpr auto json_union(json::Tag<PointerState>)
//     {
//         return json::tagged_union<PointerState>("state", "PointerState", "hit", "miss");
//     }
//
// Member types: bool, integers (range-checked, named u32/i64… in errors), double, float (written in
// its own shortest form), std::string, std::optional, std::vector, std::array<T, N> ("an array of
// length N"), std::map<std::string, T>, json::Value, and described records, enums and unions.
//
// Writing and reading:
//     std::string line = json::to_compact(usage);           // or json::append_compact(out, usage)
//     std::string file = json::to_indented(usage);          // two-space layout of stored files
//     std::string text = json::to_text(usage, layout);      // either, chosen at run time
//     json::Value value = json::to_value(usage);            // generic value (keys sorted)
//     Result<TokenUsage> a = json::from_text<TokenUsage>(text);    // errors end " at line L column C"
//     Result<TokenUsage> b = json::from_value<TokenUsage>(value);  // no positions
//     Result<json::Value> v = json::parse(text);            // generic value, same strict rules
//     std::string text = json::dump(value, json::Layout::indented);

#include "util/json/format.h"
#include "util/json/record.h"
#include "util/json/source.h"
#include "util/json/value.h"
#include "util/json/writer.h"
