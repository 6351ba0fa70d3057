#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/rgba_frame.h"
#include "session/session_record.h"

// What a model may look at before it answers, as the router hands it to a client for one request.
namespace korivane {

// One accessible element of the target window as the ui_tree look lists it.
struct LookTreeElement {
    // The control type's name.
    std::string role;
    std::string name;
    // "on", "off" or "mixed" for a control with a toggle state.
    std::optional<std::string> toggle;
    std::optional<std::string> value;
    // Screen pixels.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool enabled = true;
    bool selected = false;
    // 0 collapsed, 1 expanded (partly expanded counts), 2 neither.
    std::uint8_t expand = 2;

    bool operator==(LookTreeElement const&) const = default;
};

// The accessible elements of the target window, in the reader's order, and the screen rectangle
// that the read covered.
struct LookTree {
    std::vector<LookTreeElement> elements;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The look material of one request. The pieces are shared and never changed once shared, so a
// look running on another thread can hold on to them.
struct LookContext {
    // The full-resolution frame of the current screen, the picture the text recogniser reads (not
    // the reduced one the model was sent).
    std::shared_ptr<RgbaFrame const> frame;
    std::shared_ptr<std::vector<RecallScreen> const> recall;
    // RECALL_MAX, 1 to 4.
    std::uint64_t recall_max = 1;
    std::shared_ptr<LookTree const> ui_tree;
    // INSPECT_TOOLS: 0 inspect, 1 read_text, 2 both.
    std::uint8_t inspect_tools = 0;
    // INSPECT: 0 off, 1 choice, 2 note, 3 first.
    std::uint8_t inspect_mode = 0;
};

} // namespace korivane
