/*
 * Wraps late-bound calls to a running Office application in small helpers that return checked
 * values. Calls by name go through `office.invoke`, and the variant that comes back is converted
 * by a helper that refuses the wrong type. Callers attach first, then find the window object whose
 * caption fits the target window, and pass that object to the point conversions or to GetPoint.
 * Nothing is kept between calls. Most helpers pass errors on, while those returning an optional
 * drop the reason.
 */
#include "locator/adapters/office_com.h"

#include <cmath>
#include <limits>
#include <memory>

#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

// A successful lookup that yields a null object is made an error, so a caller may dereference the
// result without a check of its own.
Result<OfficeObjectPtr> com_get_active_object(OfficeAutomation& office, std::string const& prog_id)
{
    auto app = TRY(office.get_active_object(prog_id));
    if (!app)
        return fail("GetActiveObject returned no object");
    return app;
}

// Hands over the caller's own argument vector, whereas com_call and com_call_method work on a
// copy.
Result<Variant> com_invoke(OfficeAutomation& office, OfficeObject const& object, std::string const& name,
                           CallKind kind, std::vector<Variant>& arguments)
{
    return office.invoke(object, name, kind, arguments);
}

Result<Variant> com_call(OfficeAutomation& office, OfficeObject const& object, std::string const& name,
                         std::vector<Variant> arguments)
{
    return office.invoke(object, name, CallKind::either, arguments);
}

Result<Variant> com_call_method(OfficeAutomation& office, OfficeObject const& object, std::string const& name,
                                std::vector<Variant> arguments)
{
    return office.invoke(object, name, CallKind::method, arguments);
}

Result<Variant> com_get(OfficeAutomation& office, OfficeObject const& object, std::string const& name)
{
    std::vector<Variant> none;
    return office.invoke(object, name, CallKind::property_get, none);
}

// Each step must yield a non-null object, because the next one dereferences it. The property's
// name is added only when its value is not an object; a failed read returns its own error
// unchanged. With a non-empty path, `object` itself must not be null.
Result<OfficeObjectPtr> com_get_path(OfficeAutomation& office, OfficeObjectPtr const& object,
                                     std::vector<std::string> const& names)
{
    auto current = object;
    for (auto const& name : names) {
        auto value = TRY(com_get(office, *current, name));
        auto next = variant_to_dispatch(value);
        if (!next)
            return std::unexpected(next.error().context(fmt::format("{} is not an object", name)));
        current = std::move(*next);
    }
    return current;
}

// Office collections count from 1, so this is the first element, and an empty collection has none
// to give.
Result<Variant> com_first_item(OfficeAutomation& office, OfficeObject const& collection)
{
    return com_call(office, collection, "Item", { Variant::i4(1) });
}

// The four numeric types share one double field. No text is parsed: a string holding "12" is an
// error.
Result<double> variant_to_f64(Variant const& value)
{
    switch (value.type) {
    case VariantType::i2:
    case VariantType::i4:
    case VariantType::r4:
    case VariantType::r8:
        return value.number;
    default:
        return fail("VARIANT vt={} is not numeric", static_cast<unsigned>(value.type));
    }
}

Result<std::string> variant_to_string(Variant const& value)
{
    if (value.type != VariantType::bstr)
        return fail("VARIANT vt={} is not BSTR", static_cast<unsigned>(value.type));
    return value.text;
}

// Checks both the type and the pointer, as a variant can be of object type and still carry null.
Result<OfficeObjectPtr> variant_to_dispatch(Variant const& value)
{
    if (value.type != VariantType::dispatch)
        return fail("VARIANT vt={} is not IDispatch", static_cast<unsigned>(value.type));
    if (!value.object)
        return fail("null IDispatch");
    return value.object;
}

std::int32_t saturate_i32(double value)
{
    if (std::isnan(value))
        return 0;
    // The limits are tested before the cast because casting an out-of-range double to an integer
    // is undefined behaviour. 3e9 gives 2,147,483,647, and -12.9 gives -12.
    if (value <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// None means that the read failed; the variant's type is not checked, so convert it with
// variant_to_string before using it as text.
std::optional<Variant> com_get_text(OfficeAutomation& office, OfficeObject const& object)
{
    auto text = com_get(office, object, "Text");
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

// Also none when "Range" can be read but is null or not an object.
std::optional<OfficeObjectPtr> com_range_of(OfficeAutomation& office, OfficeObjectPtr const& object)
{
    auto range = com_get_path(office, object, { "Range" });
    if (!range)
        return std::nullopt;
    return std::move(*range);
}

namespace {

// An unreadable caption becomes empty, which caption_matches_title refuses, so such a window is
// passed over without an error.
std::string caption_of(OfficeAutomation& office, OfficeObject const& window)
{
    auto caption = com_get(office, window, "Caption");
    if (!caption)
        return {};
    return variant_to_string(*caption).value_or("");
}

} // namespace

Result<OfficeObjectPtr> com_window_for_hwnd(OfficeAutomation& office, OfficeObjectPtr const& app,
                                            Windows& windows, WindowId window)
{
    // When the window is gone the title stays empty, and since no caption matches an empty title,
    // no window object is returned.
    auto const facts = windows.facts(window);
    // A window title read into a buffer of 512 UTF-16 units.
    auto const title = facts ? first_utf16_units(facts->title, 511) : std::string {};

    auto const collection = TRY(com_get_path(office, app, { "Windows" }));
    auto const count_value = TRY(com_get(office, *collection, "Count"));
    // A count that isn't numeric is taken as 0, which skips the loop and leaves only the active
    // window to try.
    auto const count = saturate_i32(variant_to_f64(count_value).value_or(0));
    for (std::int32_t i = 1; i <= count; ++i) {
        // One item that can't be read is skipped, so that it doesn't hide a match later in the
        // collection. The first match in collection order wins.
        auto item = com_call(office, *collection, "Item", { Variant::i4(i) });
        if (!item || item->type != VariantType::dispatch || !item->object)
            continue;
        if (caption_matches_title(caption_of(office, *item->object), title))
            return item->object;
    }
    // Tried for when the collection gave no match; it must pass the same caption test.
    auto const active = TRY(com_get_path(office, app, { "ActiveWindow" }));
    if (caption_matches_title(caption_of(office, *active), title))
        return active;
    return fail("no COM window matches target title {} — refusing to use another window's geometry", title);
}

bool caption_matches_title(std::string_view caption_text, std::string_view title_text)
{
    auto caption = unicode::to_lower(unicode::trim(caption_text));
    auto const title = unicode::to_lower(unicode::trim(title_text));
    if (caption.empty() || title.empty())
        return false;
    // Only digits after the last colon are dropped: "report.docx:2" becomes "report.docx" and fits
    // "report.docx - word", while "notes: draft" stays whole. A bare trailing colon goes too.
    if (auto const colon = caption.rfind(':'); colon != std::string::npos) {
        auto const rest = std::string_view(caption).substr(colon + 1);
        if (rest.find_first_not_of("0123456789") == std::string_view::npos)
            caption = std::string(unicode::trim_end(std::string_view(caption).substr(0, colon)));
    }
    // Tested again because a caption such as ":2" is empty once its number is dropped.
    if (caption.empty() || !title.starts_with(caption))
        return false;
    // "Document1" must not claim "Document12 - Word": the caption ends the title or a " - " follows.
    auto const rest = std::string_view(title).substr(caption.size());
    return rest.empty() || rest.starts_with(" - ");
}

// The caller picks the axis through `method`. Points travel as a single-precision float, and the
// reply may be any numeric variant, cut to a whole pixel.
Result<std::int32_t> points_to_screen_pixels(OfficeAutomation& office, OfficeObject const& window,
                                             std::string const& method, double points)
{
    auto const value = TRY(com_call_method(office, window, method, { Variant::r4(float(points)) }));
    return saturate_i32(TRY(variant_to_f64(value)));
}

// The result is two corners, not an origin and a size as from com_get_point, so a width is out[2]
// - out[0].
Result<std::array<std::int32_t, 4>> points_rect_to_screen(OfficeAutomation& office,
                                                          OfficeObject const& window, double x1, double y1,
                                                          double x2, double y2)
{
    std::array<std::int32_t, 4> out {};
    out[0] = TRY(points_to_screen_pixels(office, window, "PointsToScreenPixelsX", x1));
    out[1] = TRY(points_to_screen_pixels(office, window, "PointsToScreenPixelsY", y1));
    out[2] = TRY(points_to_screen_pixels(office, window, "PointsToScreenPixelsX", x2));
    out[3] = TRY(points_to_screen_pixels(office, window, "PointsToScreenPixelsY", y2));
    return out;
}

std::optional<std::uintptr_t> query_unknown(OfficeAutomation& office, OfficeObject const& object)
{
    return office.identity(object);
}

std::optional<std::array<std::int32_t, 4>> com_get_point(OfficeAutomation& office, OfficeObject const& window,
                                                         OfficeObjectPtr const& range)
{
    // GetPoint answers through by-reference arguments. Each edge needs its own integer, shared
    // with its variant, so that the value can be read here after the call.
    std::array<std::shared_ptr<std::int32_t>, 4> edges;
    std::vector<Variant> args;
    for (auto& edge : edges) {
        edge = std::make_shared<std::int32_t>(0);
        args.push_back(Variant::byref_i4(edge));
    }
    // The range must come last, after the four output slots, because arguments are passed by
    // position.
    args.push_back(Variant::dispatch(range));
    if (!com_invoke(office, window, "GetPoint", CallKind::method, args))
        return std::nullopt;
    return std::array { *edges[0], *edges[1], *edges[2], *edges[3] };
}

} // namespace korivane
