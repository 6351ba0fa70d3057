/*
 * Finds a target in Blender by asking the bridge add-on for lists of controls and comparing their
 * words with the target's. `locate` queries the tools, then the headers, then the tabs, and goes
 * on to the next list only when the last one gave neither a hit nor a tie. Matches that can be
 * placed on the screen and were not rejected by the user become candidates, and `decide` turns
 * these into one hit, an ambiguous miss or nothing. Placing needs both the window's client origin
 * and the height the bridge reports.
 */
#include "locator/adapters/blender_adapter.h"

#include <algorithm>
#include <set>

#include "locator/adapters/blender_bridge.h"
#include "locator/adapters/office_com.h"
#include "locator/locate_request.h"
#include "util/json/format.h"
#include "util/unicode.h"

namespace korivane {

namespace {

// A control that matched, could be placed and was not rejected. The rectangle is in screen pixels;
// the name may be empty when the reply gives none.
struct Candidate {
    Rect rect;
    std::string name;
};

AdapterHit miss(std::string detail, std::vector<Rect> alternatives = {})
{
    return AdapterHit { std::move(detail), std::move(alternatives), std::nullopt };
}

// An empty string stands for a value that is no object, a missing key and a field of another type
// alike, so callers need only one test.
std::string string_field(json::Value const& object, char const* key)
{
    if (!object.is_object())
        return {};
    auto const found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string {};
}

// One hit, a tie with the rectangles as alternatives, or nothing.
std::optional<AdapterHit> decide(std::vector<Candidate> const& candidates, char const* method,
                                 std::string const& hit_detail, std::string const& tie_detail)
{
    if (candidates.size() == 1)
        return AdapterHit { hit_detail,
                            {},
                            AdapterMatch { candidates[0].name, method, candidates[0].rect, 1.0f } };
    if (candidates.size() >= 2) {
        std::vector<Rect> alternatives;
        for (auto const& c : candidates)
            alternatives.push_back(c.rect);
        // A tie is an answer, not "nothing", so it ends the search: two matching tool slots are
        // reported as ambiguous and the header query is never sent.
        return miss(tie_detail, std::move(alternatives));
    }
    return std::nullopt;
}

// Owns the reply, so the items the callers refer to stay valid for as long as this struct does.
struct LayoutReply {
    json::Value reply;
    std::int64_t height = 0;
    Point origin;
};

// The reply of a header or tabs query when the bridge answers without an error and the window's
// drawing area can be placed; none otherwise.
std::optional<LayoutReply> layout_reply(AdapterPorts ports, WindowId window, char const* query,
                                        char const* list)
{
    auto reply = blender_bridge_query(query, ports.bridge_port);
    // A failed exchange counts as "nothing found" here. The tools query has already been answered
    // by then, so `locate` simply goes on to the next list or to its final miss.
    if (!reply || !reply->is_object() || reply->contains("error"))
        return std::nullopt;
    if (!(*reply).contains(list) || !(*reply)[list].is_array())
        return std::nullopt;
    auto const origin = ports.client_origins.client_origin(window);
    if (!origin)
        return std::nullopt;
    // Read before the reply is moved into the result.
    auto const height = bridge_reply::window_height(*reply).value_or(0);
    return LayoutReply { std::move(*reply), height, *origin };
}

bool matches_any(std::vector<std::string> const& words, std::string_view token)
{
    return std::ranges::any_of(words, [&](std::string const& w) { return blender_word_match(w, token); });
}

// One shared word is enough for a header item, while a tab must cover all the target's words.
// "Toggle overlays" gives toggle and overlays, and an item with the key "overlay" matches through
// the plural rule of `blender_word_match`.
std::optional<AdapterHit> blender_header_locate(AdapterPorts ports, WindowId window,
                                                AdapterQuery const& query)
{
    auto layout = layout_reply(ports, window, R"({"q":"header"})", "items");
    if (!layout)
        return std::nullopt;
    auto const target = blender_tokens(query.target_text);
    if (target.empty())
        return std::nullopt;
    auto const& items = layout->reply["items"];
    auto place = [&](json::Value const& item) -> std::optional<Candidate> {
        auto rect = item.contains("rect")
                        ? bridge_reply::screen_rect(item["rect"], layout->origin, layout->height)
                        : std::nullopt;
        if (!rect || centre_in_any(*rect, query.avoid))
            return std::nullopt;
        return Candidate { *rect, string_field(item, "name") };
    };
    std::vector<Candidate> candidates;
    for (auto const& item : items) {
        auto const keys = bridge_reply::string_list(item, "keys");
        // Items without keys are passed over here and only considered by the second search below.
        // `string_list` is also none for anything but an object, so `place` gets objects only.
        if (!keys || keys->empty())
            continue;
        if (!std::ranges::any_of(target, [&](std::string const& t) { return matches_any(*keys, t); }))
            continue;
        if (auto candidate = place(item))
            candidates.push_back(std::move(*candidate));
    }
    if (candidates.empty()) {
        // A target made up of the reply's generic words, with "shade" or "shading" among them,
        // singles out no keyed item and goes to one without keys. If the generic words are shading
        // and mode, "Shading mode" qualifies and "Shading wireframe" does not. This is also tried
        // when keyed items matched but were rejected or could not be placed.
        auto const generic = bridge_reply::string_list(layout->reply, "generic_tokens");
        bool const generic_target =
            generic && !generic->empty() &&
            std::ranges::all_of(target, [&](std::string const& t) { return matches_any(*generic, t); }) &&
            std::ranges::any_of(target, [](std::string const& t) { return t == "shade" || t == "shading"; });
        if (generic_target) {
            for (auto const& item : items) {
                if (!item.is_object() || !item.contains("keys") || !item["keys"].is_array() ||
                    !item["keys"].empty())
                    continue;
                if (auto candidate = place(item))
                    candidates.push_back(std::move(*candidate));
                // Only the first item with an empty key list is considered: if it is rejected or
                // cannot be placed, no later one takes its place.
                break;
            }
        }
    }
    auto const q = json::quoted_for_message(query.target_text);
    return decide(candidates, "BlenderHeaderToggle", fmt::format("bridge header → derived rect for {}", q),
                  fmt::format("{} header toggles match {} — ambiguous", candidates.size(), q));
}

// Drops the words that say "this is a tab" and not which one: "Modifier Properties tab" leaves
// modifier. Nothing may be left, and both uses in `blender_tabs_locate` check for that.
std::vector<std::string> without_generic_tab_words(std::vector<std::string> tokens)
{
    std::erase_if(tokens, [](std::string const& t) { return t == "tab" || t == "properties"; });
    return tokens;
}

std::optional<AdapterHit> blender_tabs_locate(AdapterPorts ports, WindowId window, AdapterQuery const& query)
{
    // Tested before the query, so a menu item costs no exchange with the bridge.
    if (query.role && *query.role == "menuitem")
        return std::nullopt;
    auto layout = layout_reply(ports, window, R"({"q":"tabs"})", "tabs");
    if (!layout)
        return std::nullopt;
    auto const target = without_generic_tab_words(blender_tokens(query.target_text));
    if (target.empty())
        return std::nullopt;
    // A tab is exact when it has as many words as the target, partial otherwise; partial ones
    // count only when there is no exact one. For the target "Object", the tabs "Object Properties"
    // and "Object Data Properties" both match, but the first is left with one word and wins, where
    // a single list would have made a tie.
    std::vector<Candidate> exact;
    std::vector<Candidate> partial;
    for (auto const& tab : layout->reply["tabs"]) {
        auto words = without_generic_tab_words(blender_tokens(string_field(tab, "name")));
        // A tab named just "Properties" has no words left, and one without a name has none to
        // begin with. Both are compared by the words of their id, from which nothing is dropped.
        if (words.empty())
            words = blender_tokens(string_field(tab, "id"));
        if (words.empty())
            continue;
        if (!std::ranges::all_of(target, [&](std::string const& t) { return matches_any(words, t); }))
            continue;
        auto rect = tab.is_object() && tab.contains("rect")
                        ? bridge_reply::screen_rect(tab["rect"], layout->origin, layout->height)
                        : std::nullopt;
        // Rejected tabs go before the split into exact and partial, so once the user has turned
        // down the only exact tab, the partial ones get their turn.
        if (!rect || centre_in_any(*rect, query.avoid))
            continue;
        (words.size() == target.size() ? exact : partial).push_back({ *rect, string_field(tab, "name") });
    }
    auto const& chosen = exact.empty() ? partial : exact;
    auto const q = json::quoted_for_message(query.target_text);
    return decide(chosen, "BlenderTab", fmt::format("bridge tabs → derived rect for {}", q),
                  fmt::format("{} nav-bar tabs match {} — ambiguous", chosen.size(), q));
}

// The label must have the target's words in the same order, while for the idname the same set will
// do, whatever the order or repeats. The idname "builtin.move" gives builtin and move, so "move
// builtin" matches it and "move" alone does not. The plural rule is not applied here.
bool member_matches(json::Value const& member, std::vector<std::string> const& target,
                    std::set<std::string> const& target_set)
{
    if (blender_tokens(string_field(member, "label")) == target)
        return true;
    auto const id_tokens = blender_tokens(string_field(member, "idname"));
    std::set<std::string> const id_set(id_tokens.begin(), id_tokens.end());
    return !id_set.empty() && id_set == target_set;
}

} // namespace

std::vector<std::string> blender_tokens(std::string_view text)
{
    std::vector<std::string> tokens;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty())
            tokens.push_back(unicode::to_lower(piece));
        piece.clear();
    };
    for (char32_t const c : unicode::code_points(text)) {
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c))
            unicode::append_utf8(piece, c);
        else
            flush();
    }
    // The last word has no separator after it to end it, so it is added here.
    flush();
    return tokens;
}

// "tool" and "tools" match, as 5 is 4 + 1. "brush" and "brushes" do not, being two bytes apart,
// nor do "a" and "as", whose longer word is under 4 bytes. Words of equal length match only when
// they are identical.
bool blender_word_match(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    auto const& longer = a.size() > b.size() ? a : b;
    auto const& shorter = a.size() > b.size() ? b : a;
    return longer.size() == shorter.size() + 1 && longer.size() >= 4 && longer.ends_with('s') &&
           longer.starts_with(shorter);
}

bool BlenderAdapter::applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const
{
    // The length is tested first, so a target of a single character is refused without looking up
    // the window's executable.
    return unicode::char_count(query.target_text) >= 2 && window_exe_stem(ports.windows, window) == "blender";
}

Result<AdapterHit> BlenderAdapter::locate(AdapterPorts ports, WindowId window,
                                          AdapterQuery const& query) const
{
    auto reply = blender_bridge_query(R"({"q":"tools"})", ports.bridge_port);
    // Any failed exchange, a reply that does not parse included, is a miss with the reason in its
    // detail.
    if (!reply)
        return miss(fmt::format("bridge not reachable ({}) — template pack path", reply.error().message()));
    auto const& r = *reply;
    if (r.is_object() && r.contains("error") && r["error"].is_string())
        return miss("bridge: " + bridge_reply::clean_text(r["error"].get<std::string>()));
    auto const height = bridge_reply::window_height(r);
    // An error text from the bridge was dealt with above, as such a reply need not carry a size or
    // slots. From here on, a reply without them is malformed and makes the call fail.
    if (!height)
        return fail("bridge tools reply missing window size");
    if (!r.contains("slots") || !r["slots"].is_array())
        return fail("bridge tools reply missing slots");
    auto const target = blender_tokens(query.target_text);
    // A target such as "--" has no words and would otherwise equal every member whose label has
    // none either.
    if (target.empty())
        return miss("target has no matchable tokens");
    auto const origin = ports.client_origins.client_origin(window);
    if (!origin)
        return miss("client origin unavailable");

    std::set<std::string> const target_set(target.begin(), target.end());
    std::vector<Candidate> candidates;
    auto const& slots = r["slots"];
    for (auto const& slot : slots) {
        if (!slot.is_object() || !slot.contains("members") || !slot["members"].is_array())
            continue;
        auto const& members = slot["members"];
        // A slot has one rectangle for all its members, so it counts once: the first matching
        // member supplies the name, and a second one in the same slot makes no tie.
        auto const member = std::ranges::find_if(
            members, [&](json::Value const& m) { return member_matches(m, target, target_set); });
        if (member == members.end())
            continue;
        auto name = string_field(*member, "label");
        if (name.empty())
            name = string_field(*member, "idname");
        auto rect =
            slot.contains("rect") ? bridge_reply::screen_rect(slot["rect"], *origin, *height) : std::nullopt;
        if (rect && !centre_in_any(*rect, query.avoid))
            candidates.push_back({ *rect, std::move(name) });
    }
    auto const q = json::quoted_for_message(query.target_text);
    if (auto decided = decide(candidates, "BlenderTool", fmt::format("bridge tools → derived rect for {}", q),
                              fmt::format("{} tool-shelf slots match {} — ambiguous", candidates.size(), q)))
        return *decided;
    // Reached when no slot matched, or when those that did were rejected or could not be placed. A
    // control found in both a header and the tabs is answered from the header.
    if (auto header = blender_header_locate(ports, window, query))
        return *header;
    if (auto tabs = blender_tabs_locate(ports, window, query))
        return *tabs;
    return miss(fmt::format(
        "no tool-shelf slot, header toggle, or nav-bar tab matches {} ({} slots reported)", q, slots.size()));
}

} // namespace korivane
