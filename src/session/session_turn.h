#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "util/json/json.h"
#include "util/result.h"

// One turn of a guidance conversation and the pointer mark kept with it, with their JSON forms.
namespace korivane {

// A box on a stored picture: x, y, width, height in pixels, the corner relative to the top-left of
// the captured area. Written as an array of exactly four integers.
using MarkBox = std::array<std::int32_t, 4>;

// The pointer stood on the located target.
struct PointerHit {
    MarkBox rect {};
    bool operator==(PointerHit const&) const = default;
};
// The pointer was shown in its hint form.
struct PointerHint {
    MarkBox rect {};
    bool operator==(PointerHint const&) const = default;
};
// Nothing was located, so nothing was pointed at.
struct PointerMiss {
    bool operator==(PointerMiss const&) const = default;
};
// The target's box lay wholly outside the stored picture.
struct PointerOffFrame {
    bool operator==(PointerOffFrame const&) const = default;
};
// The user rejected the first box; `accepted` is where the pointer finally went, if anywhere.
struct PointerCorrected {
    MarkBox rejected {};
    std::optional<MarkBox> accepted;
    bool operator==(PointerCorrected const&) const = default;
};

// Tagged on "state": "hit", "hint", "miss", "off_frame", "corrected".
using PointerState = std::variant<PointerHit, PointerHint, PointerMiss, PointerOffFrame, PointerCorrected>;

// Where the pointer stood on a turn's picture, and the display scale at which to draw it there.
struct StoredMark {
    PointerState pointer;
    float mark_scale = 1.0f;
    bool operator==(StoredMark const&) const = default;
};

struct Turn {
    std::string role; // "user", "assistant" or "correction"
    std::string content;
    std::optional<std::string> screenshot_hash;
    std::string timestamp;
    bool pinned = false;
    // What happened after the turn's step; only user and correction turns carry these, and each is
    // left out of the JSON form when absent.
    std::optional<std::string> clicked;
    std::optional<std::string> advanced_by;
    std::optional<std::string> frame;
    std::optional<StoredMark> mark;
    std::optional<std::string> window_title;
    bool operator==(Turn const&) const = default;
};

constexpr auto json_record(json::Tag<PointerHit>)
{
    return json::struct_variant("PointerState::Hit", json::required("rect", &PointerHit::rect));
}
constexpr auto json_record(json::Tag<PointerHint>)
{
    return json::struct_variant("PointerState::Hint", json::required("rect", &PointerHint::rect));
}
constexpr auto json_record(json::Tag<PointerMiss>)
{
    return json::struct_variant<PointerMiss>("PointerState::Miss");
}
constexpr auto json_record(json::Tag<PointerOffFrame>)
{
    return json::struct_variant<PointerOffFrame>("PointerState::OffFrame");
}
constexpr auto json_record(json::Tag<PointerCorrected>)
{
    return json::struct_variant("PointerState::Corrected",
                                json::required("rejected", &PointerCorrected::rejected),
                                json::field("accepted", &PointerCorrected::accepted));
}
constexpr auto json_union(json::Tag<PointerState>)
{
    return json::tagged_union<PointerState>("state", "PointerState", "hit", "hint", "miss", "off_frame",
                                            "corrected");
}

namespace session_json {
// The scale must read as a finite float: an infinite one has no JSON number form, so the next save
// would write null and leave a file that no longer reads.
void write_mark_scale(json::Writer& writer, float const& scale);
Result<void> read_mark_scale(json::Source& source, float& scale);
} // namespace session_json

constexpr auto json_record(json::Tag<StoredMark>)
{
    return json::record(
        "StoredMark", json::required("pointer", &StoredMark::pointer),
        json::required("mark_scale", &StoredMark::mark_scale,
                       json::custom(&session_json::write_mark_scale, &session_json::read_mark_scale)));
}

constexpr auto json_record(json::Tag<Turn>)
{
    return json::record(
        "Turn", json::required("role", &Turn::role), json::required("content", &Turn::content),
        json::field("screenshot_hash", &Turn::screenshot_hash), json::required("timestamp", &Turn::timestamp),
        json::field("pinned", &Turn::pinned), json::left_out_when_absent("clicked", &Turn::clicked),
        json::left_out_when_absent("advanced_by", &Turn::advanced_by),
        json::left_out_when_absent("frame", &Turn::frame), json::left_out_when_absent("mark", &Turn::mark),
        json::left_out_when_absent("window_title", &Turn::window_title));
}

std::string serialize_turn(Turn const& turn, json::Layout layout = json::Layout::compact);
std::string serialize_stored_mark(StoredMark const& mark, json::Layout layout = json::Layout::compact);
// A generic value, as the folder export puts it into its rows; its keys come out sorted, so the
// tag follows the variant's members there.
json::Value serialize_pointer_state(PointerState const& pointer);

// Each text must hold exactly one JSON value (white space around it allowed).
Result<Turn> parse_turn(std::string_view text);
Result<StoredMark> parse_stored_mark(std::string_view text);
Result<PointerState> parse_pointer_state(std::string_view text);

} // namespace korivane
