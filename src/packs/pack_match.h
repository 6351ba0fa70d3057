#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "locator/locate_request.h"
#include "packs/pack.h"

// Which pack speaks for a window, and which of its icons and element hints concern a step's target.
// Pure functions of the loaded list; safe from any thread.
namespace korivane {

// The first pack, in list order, whose pattern finds a match anywhere in the title.
Pack const* pack_for_title(std::span<Pack const> packs, std::string_view title);

// The text lower-cased (full Unicode mapping) and split into runs of letters and numbers.
std::vector<std::string> word_tokens(std::string_view text);
// Every word of one text has an equivalent in the other, whichever way round; a plural "s" on a
// word of four bytes or more is tolerated.
bool token_sets_match(std::string_view a, std::string_view b);

// Some icon's every word is in the target text.
bool pack_icon_matches_target(Pack const& pack, std::string_view target_text);
// The icons whose words match the target's either way, at most 8, in the pack's order.
std::vector<PackIcon const*> pack_icons_for_target(Pack const& pack, std::string_view target_text);
// The box of the first element hint that names the target and has a known region word.
std::optional<NormalisedBox> pack_hint_region_for_target(Pack const& pack, std::string_view target_text);
// The box of a region word (trimmed, ASCII case ignored); none for a word outside the table.
std::optional<NormalisedBox> region_box(std::string_view region);

// The icons' scale for the locator: the authoring scale limited to 0.5..4, or 1 when it is not a
// positive finite number.
float pack_scale_prior(float authoring_scale);

// One icon's file as a template for the locator; none when it cannot be read.
std::optional<IconTemplate> load_icon_template(PackIcon const& icon);

// Fills the pack fields of a locate request for a step whose target text is not blank: the icon
// templates, the hint region, the scale prior and whether the target is an icon. Without a title
// (no target window), without packs, or when no pack matches, the fields get their defaults (no
// icons, no region, scale 1, not an icon). The target text is passed as the model wrote it.
void apply_pack_to_locate_request(LocateRequest& request, std::span<Pack const> packs,
                                  std::optional<std::string_view> window_title, std::string_view target_text);

// The application guide block of the pack for the window title (its target application, prompt
// text and shortcuts); empty when no pack matches.
std::string pack_guide_block(std::span<Pack const> packs, std::string_view window_title);

} // namespace korivane
