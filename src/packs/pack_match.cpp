/*
 * Picks the pack for a window title and relates a step's target text to that pack's icons and
 * element hints. apply_pack_to_locate_request brings this together: it takes the pack, loads the
 * matching icon files, and sets region and scale in the request. Stems, hint names and target
 * texts all go through word_tokens before they are compared, so "save_as" and "Save As" are alike.
 * pack_guide_block chooses its pack in the same way, so one title gets its guide text and its
 * icons from the same pack.
 */
#include "packs/pack_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "locator/icon_template.h"
#include "packs/words.h"
#include "prompt/app_guide.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::packs" };

constexpr std::size_t MAX_TARGET_ICONS = 8;

struct RegionWord {
    std::string_view word;
    NormalisedBox box;
};

// Boxes are left, top, right, bottom as fractions from 0 to 1, and they may overlap. The size must
// equal the number of rows: spare entries would have an empty word, which a blank region would
// then match.
constexpr std::array<RegionWord, 15> REGION_WORDS { {
    { "top", { 0.0f, 0.0f, 1.0f, 0.18f } },
    { "bottom", { 0.0f, 0.82f, 1.0f, 1.0f } },
    { "left", { 0.0f, 0.0f, 0.18f, 1.0f } },
    { "right", { 0.82f, 0.0f, 1.0f, 1.0f } },
    { "center", { 0.25f, 0.25f, 0.75f, 0.75f } },
    { "top-left", { 0.0f, 0.0f, 0.3f, 0.3f } },
    { "top-center", { 0.25f, 0.0f, 0.75f, 0.22f } },
    { "top-right", { 0.7f, 0.0f, 1.0f, 0.3f } },
    { "left-center", { 0.0f, 0.25f, 0.22f, 0.75f } },
    { "center-left", { 0.0f, 0.25f, 0.22f, 0.75f } },
    { "right-center", { 0.78f, 0.25f, 1.0f, 0.75f } },
    { "center-right", { 0.78f, 0.25f, 1.0f, 0.75f } },
    { "bottom-left", { 0.0f, 0.7f, 0.3f, 1.0f } },
    { "bottom-center", { 0.25f, 0.78f, 0.75f, 1.0f } },
    { "bottom-right", { 0.7f, 0.7f, 1.0f, 1.0f } },
} };

// "tabs" equals "tab", but "as" does not equal "a", being under four bytes, nor "boxes" "box",
// which differ by two.
bool tokens_equivalent(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    auto const& longer = a.size() > b.size() ? a : b;
    auto const& shorter = a.size() > b.size() ? b : a;
    return longer.size() >= 4 && longer.size() == shorter.size() + 1 && longer.back() == 's' &&
           longer.substr(0, shorter.size()) == shorter;
}

// Every token of `part` has an equivalent among `whole`.
bool all_tokens_in(std::vector<std::string> const& part, std::vector<std::string> const& whole)
{
    // An empty part passes at once, so callers turn away empty token lists first. One token of the
    // whole may serve several of the part.
    for (auto const& token : part) {
        bool found = false;
        for (auto const& other : whole)
            if (tokens_equivalent(token, other)) {
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    return true;
}

} // namespace

Pack const* pack_for_title(std::span<Pack const> packs, std::string_view title)
{
    for (auto const& pack : packs)
        if (pack.title_regex.is_match(title))
            return &pack;
    return nullptr;
}

std::vector<std::string> word_tokens(std::string_view text)
{
    return alphanumeric_runs(unicode::to_lower(text));
}

bool token_sets_match(std::string_view a, std::string_view b)
{
    auto const tokens_a = word_tokens(a);
    auto const tokens_b = word_tokens(b);
    if (tokens_a.empty() || tokens_b.empty())
        return false;
    // One text must cover the other: "Save" matches "Save as copy", but "Save file" and "Save as"
    // match neither way.
    return all_tokens_in(tokens_a, tokens_b) || all_tokens_in(tokens_b, tokens_a);
}

bool pack_icon_matches_target(Pack const& pack, std::string_view target_text)
{
    auto const target = word_tokens(target_text);
    if (target.empty())
        return false;
    // Stricter than pack_icons_for_target, since only the stem may be the shorter text: the icon
    // "brush tool" does not match the target "brush".
    for (auto const& icon : pack.icons) {
        auto const stem = word_tokens(icon.stem);
        if (!stem.empty() && all_tokens_in(stem, target))
            return true;
    }
    return false;
}

std::vector<PackIcon const*> pack_icons_for_target(Pack const& pack, std::string_view target_text)
{
    std::vector<PackIcon const*> icons;
    for (auto const& icon : pack.icons) {
        // Matches are counted before their files are read, so one that later fails to load still
        // uses a place.
        if (icons.size() == MAX_TARGET_ICONS)
            break;
        if (token_sets_match(icon.stem, target_text))
            icons.push_back(&icon);
    }
    return icons;
}

std::optional<NormalisedBox> region_box(std::string_view region)
{
    auto const word = to_lower_ascii(unicode::trim(region));
    for (auto const& entry : REGION_WORDS)
        if (entry.word == word)
            return entry.box;
    return std::nullopt;
}

std::optional<NormalisedBox> pack_hint_region_for_target(Pack const& pack, std::string_view target_text)
{
    for (auto const& hint : pack.manifest.element_hints) {
        if (hint.region.empty() || !token_sets_match(hint.name, target_text))
            continue;
        if (auto box = region_box(hint.region))
            return box;
    }
    return std::nullopt;
}

float pack_scale_prior(float authoring_scale)
{
    // NaN needs the first test, since comparing it with 0 is false and would let it through. As
    // for numbers, 0.25 gives 0.5, 6 gives 4 and -1 gives 1.
    if (!std::isfinite(authoring_scale) || authoring_scale <= 0.0f)
        return 1.0f;
    return std::clamp(authoring_scale, 0.5f, 4.0f);
}

std::optional<IconTemplate> load_icon_template(PackIcon const& icon)
{
    // A pack is anyone's file: a huge icon is refused before it is read whole.
    std::error_code error;
    auto const size = std::filesystem::file_size(icon.path, error);
    if (error || size > MAX_ICON_FILE_BYTES)
        return std::nullopt;
    auto bytes = read_file_if_exists(icon.path);
    if (!bytes || !*bytes)
        return std::nullopt;
    std::vector<std::uint8_t> content((*bytes)->begin(), (*bytes)->end());
    if (!check_icon_file(content))
        return std::nullopt;
    return IconTemplate { icon.stem, std::move(content) };
}

void apply_pack_to_locate_request(LocateRequest& request, std::span<Pack const> packs,
                                  std::optional<std::string_view> window_title, std::string_view target_text)
{
    // The request may hold values from an earlier use, and each early return below relies on the
    // defaults set here.
    request.icon_templates.clear();
    request.hint_region.reset();
    request.scale_prior = 1.0f;
    request.icons_apply = false;
    if (!window_title || packs.empty())
        return;
    auto const* pack = pack_for_title(packs, *window_title);
    if (!pack)
        return;
    for (auto const* icon : pack_icons_for_target(*pack, target_text))
        if (auto loaded = load_icon_template(*icon))
            request.icon_templates.push_back(std::move(*loaded));
    request.hint_region = pack_hint_region_for_target(*pack, target_text);
    request.scale_prior = pack_scale_prior(pack->manifest.authoring_scale);
    // Both must hold: for the target "brush" the icon "brush tool" can be loaded as a template,
    // yet alone it does not make the target an icon.
    request.icons_apply = !request.icon_templates.empty() && pack_icon_matches_target(*pack, target_text);
}

std::string pack_guide_block(std::span<Pack const> packs, std::string_view window_title)
{
    auto const* pack = pack_for_title(packs, window_title);
    if (!pack)
        return {};
    LOG.debug("kori-pack '{}' active for '{}'", pack->manifest.name, window_title);
    return app_guide_block(pack->manifest.target_app, pack->manifest.system_prompt_injection,
                           pack->manifest.shortcuts);
}

} // namespace korivane
