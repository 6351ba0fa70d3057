#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "locator/adapters/app_adapter.h"

// PowerPoint: the shape of the slide in view that the target names, by its text, by the prompt of
// an empty placeholder or by its name, converted from slide points to screen pixels.
namespace korivane {

struct PptShapeEntry {
    std::string name;
    std::string text;
    // 1-based position in the slide's Shapes.
    std::int32_t index = 0;
};

// The outcome of matching: one entry, several tied, or none, with the tier that decided.
struct ShapeTierResult {
    // Positions in the entry list; one for a unique match, two or more for a tie, none for no match.
    std::vector<std::size_t> positions;
    std::string tier;

    bool operator==(ShapeTierResult const&) const = default;
};

// Runs of white space become one blank, the ends are trimmed, and the text is lower-cased.
std::string ppt_normalize(std::string_view text);

ShapeTierResult ppt_match_tiers(std::string_view target, std::vector<PptShapeEntry> const& entries);

// Slide points to the four screen coordinates (x1, y1, x2, y2). When the window cannot convert, it
// tries once more with the slide pane (pane 2) active and puts the pane that was active back.
Result<std::array<std::int32_t, 4>> ppt_points_to_screen_rect(OfficeAutomation& office,
                                                              OfficeObjectPtr const& window, double left,
                                                              double top, double right, double bottom);

class PowerPointAdapter final : public AppAdapter {
public:
    std::string_view name() const override { return "powerpoint"; }
    bool applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const override;
    Result<AdapterHit> locate(AdapterPorts ports, WindowId window, AdapterQuery const& query) const override;
};

} // namespace korivane
