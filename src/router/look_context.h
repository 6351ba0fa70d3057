#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/rgba_frame.h"
#include "locator/ui_tree_node.h"
#include "session/session_record.h"

// What a model may look at before it answers, as the router hands it to a client for one request.
namespace korivane {

// The accessible elements of the target window, in the reader's order, and the screen rectangle
// that the read covered.
struct LookTree {
    std::vector<UiTreeNode> elements;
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
