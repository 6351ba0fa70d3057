/*
 * Finds a shape on the slide shown in a PowerPoint window by driving the running application
 * through COM. The path goes from application to window to slide, then the shapes are read into a
 * list of entries, and the matching works on that list alone, without further COM calls. A single
 * matching entry has its box read in slide points and converted to screen pixels, while a tie
 * yields rectangles as alternatives and no match. Failures take two forms: a miss is a successful
 * result with a reason and no match, whereas TRY passes an error up to the caller.
 */
#include "locator/adapters/powerpoint_adapter.h"

#include <algorithm>

#include "locator/adapters/office_com.h"
#include "util/json/format.h"
#include "util/unicode.h"

namespace korivane {

namespace {

// Measuring a tied shape takes several COM calls, so just the first four are tried. With seven
// tied shapes the message still says seven, but at most four rectangles come back.
constexpr std::size_t MAX_TIED_RESOLVED = 4;

// The alternatives stay empty unless several shapes tied and at least one of them could be
// measured.
AdapterHit miss(std::string detail, std::vector<Rect> alternatives = {})
{
    return AdapterHit { std::move(detail), std::move(alternatives), std::nullopt };
}

bool contains_text(std::string_view hay, std::string_view needle)
{
    return hay.find(needle) != std::string_view::npos;
}

// Numbers and Booleans that are not zero.
bool truthy(Result<Variant> const& value)
{
    // A property that cannot be read counts as false, so read_entries then leaves the shape's text
    // empty.
    if (!value)
        return false;
    if (value->type == VariantType::boolean)
        return value->flag;
    // Office tri-state properties come as integers with true as -1, so the test is for non-zero,
    // not for 1.
    auto const number = variant_to_f64(*value);
    return number && *number != 0;
}

Result<std::int32_t> count_of(OfficeAutomation& office, OfficeObject const& collection)
{
    auto const value = TRY(com_get(office, collection, "Count"));
    return saturate_i32(TRY(variant_to_f64(value)));
}

// Best effort: a shape that cannot be fetched is left out, and one whose name or text cannot be
// read stays in with that field empty. The result may therefore be shorter than count.
std::vector<PptShapeEntry> read_entries(OfficeAutomation& office, OfficeObject const& shapes,
                                        std::int32_t count)
{
    std::vector<PptShapeEntry> entries;
    for (std::int32_t i = 1; i <= count; ++i) {
        auto item = com_call(office, shapes, "Item", { Variant::i4(i) });
        if (!item || item->type != VariantType::dispatch || !item->object)
            continue;
        auto const& shape = item->object;
        PptShapeEntry entry;
        // Keeps PowerPoint's own number, because skipped shapes shift the list: if shape 2 cannot
        // be fetched, entries[1] has index 3. Later calls to Item must use this index, not the
        // position in the list.
        entry.index = i;
        if (auto name = com_get(office, *shape, "Name"))
            entry.name = variant_to_string(*name).value_or("");
        if (truthy(com_get(office, *shape, "HasTextFrame")))
            if (auto range = com_get_path(office, shape, { "TextFrame", "TextRange" }))
                if (auto text = com_get_text(office, **range))
                    entry.text = variant_to_string(*text).value_or("");
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<double> number_of(OfficeAutomation& office, OfficeObject const& object, std::string const& name)
{
    auto const value = TRY(com_get(office, object, name));
    return variant_to_f64(value);
}

struct ShapeBox {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// Fetches the shape again by its number, since the entries hold no COM object. One unreadable side
// fails the whole box, so a caller never sees a partly filled one.
Result<ShapeBox> shape_box(OfficeAutomation& office, OfficeObject const& shapes, std::int32_t index)
{
    auto const item = TRY(com_call(office, shapes, "Item", { Variant::i4(index) }));
    auto const shape = TRY(variant_to_dispatch(item));
    ShapeBox box;
    box.left = TRY(number_of(office, *shape, "Left"));
    box.top = TRY(number_of(office, *shape, "Top"));
    box.width = TRY(number_of(office, *shape, "Width"));
    box.height = TRY(number_of(office, *shape, "Height"));
    return box;
}

// The screen rectangle when it is on the screen and not empty.
std::optional<Rect> usable_rect(std::array<std::int32_t, 4> const& c)
{
    // Widened to 64 bits before subtracting, so that far-apart corners cannot overflow. Both
    // differences are checked to be positive before the casts to unsigned, where a negative value
    // would wrap to a huge size.
    auto const w = std::int64_t { c[2] } - c[0];
    auto const h = std::int64_t { c[3] } - c[1];
    if (w > 0 && h > 0 && on_screen_origin(c[0], c[1]))
        return Rect { c[0], c[1], std::uint32_t(w), std::uint32_t(h) };
    return std::nullopt;
}

ShapeTierResult tier_of(std::vector<std::size_t> positions, std::string tier)
{
    return { std::move(positions), std::move(tier) };
}

} // namespace

std::string ppt_normalize(std::string_view text)
{
    std::string joined;
    bool pending_blank = false;
    for (char32_t const c : unicode::code_points(text)) {
        if (unicode::is_white_space(c)) {
            // A blank is only noted here and written before the next visible character. Leading
            // white space finds joined empty and notes nothing, and trailing white space is never
            // written: "  Click \n to ADD " becomes "click to add".
            pending_blank = !joined.empty();
            continue;
        }
        if (pending_blank)
            joined += ' ';
        pending_blank = false;
        unicode::append_utf8(joined, c);
    }
    return unicode::to_lower(joined);
}

// Tries the placeholder prompts first, then the tiers in order, and stops at the first rule with a
// hit. A tie inside a tier is returned as it is; later tiers are not asked to break it.
ShapeTierResult ppt_match_tiers(std::string_view target, std::vector<PptShapeEntry> const& entries)
{
    auto const n = ppt_normalize(target);
    // An empty needle is contained in every string, so a blank target has to stop here or it would
    // match every shape that has text.
    if (n.empty())
        return {};
    if (n.size() >= 12 && n.starts_with("click to add")) {
        std::vector<std::string_view> words;
        // The order matters because "subtitle" contains "title": "Click to add subtitle" must be
        // caught before the title test. A prompt with none of these words leaves the list empty
        // and goes on to the ordinary tiers.
        if (contains_text(n, "subtitle"))
            words = { "subtitle" };
        else if (contains_text(n, "title"))
            words = { "title" };
        else if (contains_text(n, "text"))
            words = { "content placeholder", "text placeholder" };
        if (!words.empty()) {
            bool const title_only = words.size() == 1 && words[0] == "title";
            std::vector<std::size_t> hits;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // The prompt shows only while the placeholder is empty, so a shape with text
                // cannot be the one meant.
                if (!entries[i].text.empty())
                    continue;
                auto const name = ppt_normalize(entries[i].name);
                // The same overlap on the name side: without this, "Subtitle 2" would count as a
                // hit for the title prompt and tie with "Title 1".
                if (title_only && contains_text(name, "subtitle"))
                    continue;
                if (std::ranges::any_of(words, [&](std::string_view w) { return contains_text(name, w); }))
                    hits.push_back(i);
            }
            if (!hits.empty())
                return tier_of(std::move(hits), "placeholder-prompt");
        }
    }
    struct Tier {
        char const* name;
        bool (*test)(PptShapeEntry const&, std::string const&);
    };
    // Ordered from strictest to loosest. For the target "Sales", shapes reading "Sales" and "Sales
    // 2024" give one exact-text hit; text-contains would have found both and reported a tie.
    static constexpr Tier tiers[] = {
        { "exact-text",
          [](PptShapeEntry const& e, std::string const& t) { return ppt_normalize(e.text) == t; } },
        { "text-contains",
          [](PptShapeEntry const& e, std::string const& t) {
              return !e.text.empty() && contains_text(ppt_normalize(e.text), t);
          } },
        { "shape-name",
          [](PptShapeEntry const& e, std::string const& t) { return ppt_normalize(e.name) == t; } },
    };
    for (auto const& tier : tiers) {
        std::vector<std::size_t> hits;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (tier.test(entries[i], n))
                hits.push_back(i);
        if (!hits.empty())
            return tier_of(std::move(hits), tier.name);
    }
    return {};
}

Result<std::array<std::int32_t, 4>> ppt_points_to_screen_rect(OfficeAutomation& office,
                                                              OfficeObjectPtr const& window, double left,
                                                              double top, double right, double bottom)
{
    if (auto first = points_rect_to_screen(office, *window, left, top, right, bottom))
        return first;
    auto const panes = TRY(com_get_path(office, window, { "Panes" }));
    auto const count = TRY(count_of(office, *panes));
    // With a single pane there is no other to activate, so the outcome of a second plain attempt
    // is returned, error included.
    if (count <= 1)
        return points_rect_to_screen(office, *window, left, top, right, bottom);

    // Stays empty when the active pane cannot be determined or is already pane 2; in both cases
    // nothing is activated afterwards.
    OfficeObjectPtr restore;
    if (auto active = com_get_path(office, window, { "ActivePane" })) {
        // Two COM pointers to the same object may differ, but their IUnknown pointers agree, so
        // panes are compared by that identity.
        if (auto const active_id = query_unknown(office, **active)) {
            for (std::int32_t i = 1; i <= count; ++i) {
                auto pane = com_call(office, *panes, "Item", { Variant::i4(i) });
                if (!pane || pane->type != VariantType::dispatch || !pane->object || i == 2)
                    continue;
                if (query_unknown(office, *pane->object) == active_id)
                    restore = pane->object;
            }
        }
    }
    auto const pane_item = TRY(com_call(office, *panes, "Item", { Variant::i4(2) }));
    auto const slide_pane = TRY(variant_to_dispatch(pane_item));
    if (auto activated = com_call_method(office, *slide_pane, "Activate"); !activated)
        return std::unexpected(activated.error().context("Panes(2).Activate"));
    // Kept in a variable because the conversion has to run while the slide pane is active, before
    // the earlier pane is put back.
    auto retried = points_rect_to_screen(office, *window, left, top, right, bottom);
    // Failing to put the pane back is ignored, so it cannot spoil a conversion that worked.
    if (restore)
        (void)com_call_method(office, *restore, "Activate");
    return retried;
}

bool PowerPointAdapter::applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const
{
    static constexpr std::string_view roles[] = { "text", "other", "textbox", "heading" };
    if (!query.role || std::ranges::find(roles, *query.role) == std::end(roles))
        return false;
    if (unicode::char_count(query.target_text) < 2)
        return false;
    // Either sign is enough: the window class or the name of the executable. Both are compared in
    // lower case.
    return window_class_lower(ports.windows, window) == "pptframeclass" ||
           window_exe_stem(ports.windows, window) == "powerpnt";
}

Result<AdapterHit> PowerPointAdapter::locate(AdapterPorts ports, WindowId window,
                                             AdapterQuery const& query) const
{
    auto& office = ports.office;
    auto app = com_get_active_object(office, "PowerPoint.Application");
    if (!app)
        return miss("no COM instance: " + app.error().message());
    auto ppt_window = com_window_for_hwnd(office, *app, ports.windows, window);
    if (!ppt_window)
        return miss(ppt_window.error().message());
    auto slide = com_get_path(office, *ppt_window, { "View", "Slide" });
    if (!slide)
        return miss("no editable slide in view: " + slide.error().message());
    // From here on, a failure to read the list of shapes is passed on as an error instead of being
    // turned into a miss.
    auto const shapes = TRY(com_get_path(office, *slide, { "Shapes" }));
    auto const count = TRY(count_of(office, *shapes));
    auto const entries = read_entries(office, *shapes, count);
    auto const tiers = ppt_match_tiers(query.target_text, entries);

    if (tiers.positions.size() == 1) {
        auto const& entry = entries[tiers.positions.front()];
        auto const box = TRY(shape_box(office, *shapes, entry.index));
        auto corners = ppt_points_to_screen_rect(office, *ppt_window, box.left, box.top, box.left + box.width,
                                                 box.top + box.height);
        if (!corners)
            return miss("PointsToScreenPixels failed: " + corners.error().message());
        if (auto rect = usable_rect(*corners))
            return AdapterHit { fmt::format("shape {} ({}) via {}", entry.index,
                                            json::quoted_for_message(entry.name), tiers.tier),
                                {},
                                AdapterMatch { entry.name, "PptShape", *rect, 1.0f } };
        auto const& c = *corners;
        // Inverted corners are shown with size 0 rather than a negative one: (100, 50, 90, 80)
        // prints as "100,50 0×30".
        return miss(fmt::format("shape rect off-screen/empty ({},{} {}×{})", c[0], c[1],
                                std::max<std::int64_t>(std::int64_t { c[2] } - c[0], 0),
                                std::max<std::int64_t>(std::int64_t { c[3] } - c[1], 0)));
    }
    if (tiers.positions.size() >= 2) {
        std::vector<Rect> alternatives;
        for (std::size_t i = 0; i < tiers.positions.size() && i < MAX_TIED_RESOLVED; ++i) {
            // Unlike the single match, a tied shape that cannot be measured is just skipped, so
            // the others can still be offered.
            auto const box = shape_box(office, *shapes, entries[tiers.positions[i]].index);
            if (!box)
                continue;
            auto corners = ppt_points_to_screen_rect(office, *ppt_window, box->left, box->top,
                                                     box->left + box->width, box->top + box->height);
            if (corners)
                if (auto rect = usable_rect(*corners))
                    alternatives.push_back(*rect);
        }
        // Counted before the call, since the arguments below may be evaluated in any order and the
        // vector could already have been moved from.
        auto const resolvable = alternatives.size();
        return miss(fmt::format("{} shapes tie at the {} tier — ambiguous ({} resolvable)",
                                tiers.positions.size(), tiers.tier, resolvable),
                    std::move(alternatives));
    }
    // Reached only when no tier had a hit. The number covers the shapes that could be read, which
    // may be fewer than the slide holds.
    return miss(fmt::format("no unique shape match among {} shapes", entries.size()));
}

} // namespace korivane
