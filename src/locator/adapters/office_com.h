#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/office_automation.h"
#include "platform/windows.h"
#include "util/result.h"

// The small late-binding layer the Word and PowerPoint adapters, the Word state block and the
// selection candidates share: attach, invoke by name, walk property paths, convert results, find the
// application window that shows the target window, and turn slide points into screen pixels. It
// never starts an application and never edits a document.
namespace korivane {

Result<OfficeObjectPtr> com_get_active_object(OfficeAutomation& office, std::string const& prog_id);

Result<Variant> com_invoke(OfficeAutomation& office, OfficeObject const& object, std::string const& name,
                           CallKind kind, std::vector<Variant>& arguments);
// Either kind of member.
Result<Variant> com_call(OfficeAutomation& office, OfficeObject const& object, std::string const& name,
                         std::vector<Variant> arguments = {});
Result<Variant> com_call_method(OfficeAutomation& office, OfficeObject const& object, std::string const& name,
                                std::vector<Variant> arguments = {});
// A property read without arguments.
Result<Variant> com_get(OfficeAutomation& office, OfficeObject const& object, std::string const& name);

// The object reached by reading each property in turn; the object itself for an empty path.
Result<OfficeObjectPtr> com_get_path(OfficeAutomation& office, OfficeObjectPtr const& object,
                                     std::vector<std::string> const& names);

// Item(1) of a collection.
Result<Variant> com_first_item(OfficeAutomation& office, OfficeObject const& collection);

Result<double> variant_to_f64(Variant const& value);
Result<std::string> variant_to_string(Variant const& value);
Result<OfficeObjectPtr> variant_to_dispatch(Variant const& value);

// Towards zero, saturating at the 32-bit limits; NaN gives 0.
std::int32_t saturate_i32(double value);

std::optional<Variant> com_get_text(OfficeAutomation& office, OfficeObject const& object);
std::optional<OfficeObjectPtr> com_range_of(OfficeAutomation& office, OfficeObjectPtr const& object);

// The application's window object for the target window, matched by caption; the active window only
// when its own caption matches. Refuses otherwise, so that geometry is never read from another
// document's window.
Result<OfficeObjectPtr> com_window_for_hwnd(OfficeAutomation& office, OfficeObjectPtr const& app,
                                            Windows& windows, WindowId window);

// Whether an application window's caption names the window with this title: the title is the
// caption (a trailing ":2" window number dropped), alone or followed by " - " and more, compared
// trimmed and lower-cased.
bool caption_matches_title(std::string_view caption, std::string_view title);

Result<std::int32_t> points_to_screen_pixels(OfficeAutomation& office, OfficeObject const& window,
                                             std::string const& method, double points);
// x1, y1, x2, y2 converted in that order; the first error stops.
Result<std::array<std::int32_t, 4>> points_rect_to_screen(OfficeAutomation& office,
                                                          OfficeObject const& window, double x1, double y1,
                                                          double x2, double y2);

std::optional<std::uintptr_t> query_unknown(OfficeAutomation& office, OfficeObject const& object);

// Word's window.GetPoint for a range: left, top, width and height in screen pixels as Word fills
// them in; none when the call fails (a range scrolled out of view).
std::optional<std::array<std::int32_t, 4>> com_get_point(OfficeAutomation& office, OfficeObject const& window,
                                                         OfficeObjectPtr const& range);

// Whether the edges are where an on-screen rectangle can lie.
inline bool on_screen_origin(std::int64_t left, std::int64_t top)
{
    return left >= -29'999 && left <= 100'000 && top >= -29'999 && top <= 100'000;
}

} // namespace korivane
