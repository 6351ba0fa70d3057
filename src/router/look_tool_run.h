#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gfx/rgba_frame.h"
#include "locator/ocr_lines.h"
#include "router/look_context.h"
#include "util/json/value.h"
#include "util/result.h"

// Answers a model's look calls: earlier screenshots by turn, a region of the current screen at full
// resolution, the recognised text of a region, or the accessible elements inside a region. Every
// failure is a fixed sentence for the model, never an error of the request.
namespace korivane {

// One or more Base64 JPEG pictures with a caption.
struct LookPictures {
    std::vector<std::string> pictures;
    std::string caption;

    bool operator==(LookPictures const&) const = default;
};
struct LookText {
    std::string text;

    bool operator==(LookText const&) const = default;
};
struct LookError {
    std::string text;

    bool operator==(LookError const&) const = default;
};
using LookReply = std::variant<LookPictures, LookText, LookError>;

// A record of one look for the client's log and the request's diagnostics.
struct LookTrace {
    std::string tool;
    // recall: the turns of the pictures returned.
    std::vector<std::uint64_t> turns;
    // ui_tree and read_text: the text returned.
    std::optional<std::string> text;
    // Left, top, right, bottom in pixels of the frame (of the tree's area for ui_tree); zero for recall.
    std::array<std::int32_t, 4> region {};

    bool operator==(LookTrace const&) const = default;
};

struct LookResult {
    LookReply reply;
    // Absent when the reply is an error.
    std::optional<LookTrace> trace;
};

// The recogniser behind read_text: the lines and words of a picture, boxes in its own pixels.
// Blocking; called on the blocking pool.
using TextRecognizer = std::function<Result<std::vector<OcrEntry>>(RgbaFrame const& picture)>;

// What the looks need besides the request's material.
struct LookServices {
    // Empty: read_text is not available.
    TextRecognizer recognize_text;
};

inline constexpr std::string_view LOOK_NOT_AVAILABLE = "that tool is not available for this screen";
inline constexpr std::string_view LOOK_REGION_TOO_SMALL = "that region is too small; give a larger one";
inline constexpr std::string_view LOOK_TEXT_UNREADABLE = "the text could not be read";
inline constexpr std::string_view LOOK_NO_SUCH_TURN = "there is no earlier screen with that turn number";

// Runs one look call on the request's task; read_text waits for the blocking pool.
LookResult run_look_tool(std::string_view name, json::Value const& arguments, LookContext const& context,
                         LookServices const& services);

// A region in pixels, edges ordered.
struct PixelRegion {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;

    bool operator==(PixelRegion const&) const = default;
};

// The model's x0, y0, x1, y1 (0-1000; missing or not numbers: the whole screen) in pixels of a
// width × height picture, clamped to it; none when narrower or lower than 16 pixels.
std::optional<PixelRegion> region_to_frame_rect(std::uint32_t width, std::uint32_t height,
                                                json::Value const& arguments);

struct RegionAnswer {
    std::string text; // Base64 JPEG for inspect, the lines for the others
    std::array<std::int32_t, 4> region {};
};

// The region cropped from the frame, fitted within 2048 pixels, as a quality-90 JPEG in Base64.
std::optional<RegionAnswer> inspect_region(RgbaFrame const& frame, json::Value const& arguments);

// The recognised lines of the region (enlarged twice when that stays within bounds), each as
// "[left,top,right,bottom] text" on the frame's 0-1000 grid, at most 80; none when the region is
// too small or the recognition fails.
std::optional<RegionAnswer> read_region_text(RgbaFrame const& frame, json::Value const& arguments,
                                             TextRecognizer const& recognize);

// The elements whose centre lies in the region and that are not much larger than it, in reading
// order, one line each, at most 60.
std::optional<RegionAnswer> list_region_elements(LookTree const& tree, json::Value const& arguments);

// "[left,top,right,bottom] role" on the tree area's 0-1000 grid, then name, toggle, selection,
// expansion, disabled state and a value that differs from the name.
std::string format_element_line(UiTreeNode const& element, std::int32_t origin_x, std::int32_t origin_y,
                                std::int32_t width, std::int32_t height);

} // namespace korivane
