/*
 * Exercises the steps that turn a window title and a target's wording into help for finding that
 * target. A pack is chosen by title, and its icons, hint region and scale are then tested one at a
 * time through tables of cases. After that, apply_pack_to_locate_request is checked with all of
 * them together, and pack_guide_block with the text it builds for the same kind of title lookup.
 * Packs are built in memory, so list order is exactly what each test writes down. The
 * locate-request test alone puts files on disk, because that call reads the icons' bytes.
 */
#include <gtest/gtest.h>

#include "packs/pack_fixtures.h"
#include "packs/pack_match.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Builds a pack without reading a manifest. The icon paths and the folder are made-up absolute
// paths, so a test that needs icon bytes must replace pack.icons with real files. The same pattern
// goes into the manifest and the compiled regex, which keeps the two in agreement.
Pack make_pack(std::string id, std::string pattern, std::vector<std::string> icon_stems = {},
               std::vector<ElementHint> hints = {})
{
    PackManifest manifest;
    manifest.id = id;
    manifest.window_title_pattern = pattern;
    manifest.element_hints = std::move(hints);
    std::vector<PackIcon> icons;
    for (auto& stem : icon_stems)
        icons.push_back(PackIcon { stem, "/icons/" + stem + ".png" });
    return Pack { std::move(manifest), "/packs/" + id, PackSource::User, std::move(icons),
                  Regex::fixed(pattern) };
}

std::vector<std::string> stems_of(std::vector<PackIcon const*> const& icons)
{
    std::vector<std::string> stems;
    for (auto const* icon : icons)
        stems.push_back(icon->stem);
    return stems;
}

TEST(PackSelection, TheFirstMatchingPackSpeaksForTheWindow)
{
    // The first title below matches both "Calc" and "LibreOffice", so position in the list
    // decides, not how specific a pattern is. The third pattern is anchored at both ends, so
    // "Untitled 1 - LibreOffice Calc" does not match it.
    std::vector<Pack> packs { make_pack("first", "Calc"), make_pack("second", "LibreOffice"),
                              make_pack("optional", "^(Untitled)?$") };
    EXPECT_EQ(pack_for_title(packs, "Untitled 1 - LibreOffice Calc")->manifest.id, "first");
    EXPECT_EQ(pack_for_title(packs, "LibreOffice Writer")->manifest.id, "second");
    // An unreadable title is the empty text, which a pattern of optional parts still matches.
    EXPECT_EQ(pack_for_title(packs, "")->manifest.id, "optional");
    // Matching respects case unless the pattern says otherwise: "calc" is not "Calc", and it is
    // neither empty nor "Untitled". With no match the result is a null pointer, which callers must
    // check before use.
    EXPECT_EQ(pack_for_title(packs, "calc"), nullptr);
}

TEST(PackMatching, WordTokensAndTheirEquivalence)
{
    // Underscore, comma, space and hyphen all separate words, while digits stay attached to
    // letters, as in "2nd". Lower-casing reaches beyond ASCII here, unlike the loader's icon
    // stems, which keep a capital É.
    EXPECT_EQ(word_tokens("Add_Tabs, É-x 2nd"),
              (std::vector<std::string> { "add", "tabs", "é", "x", "2nd" }));
    struct Case {
        std::string_view a;
        std::string_view b;
        bool expected;
    };
    // One side's words must all be found in the other's, in either direction and any order, so
    // "tab" matches "Tabs Add". A plural s is ignored, but "as" is too short to be cut to "a", and
    // "boxes" does not reduce to "box". Text without a single word, such as "___", matches
    // nothing, not even other empty text.
    for (auto const& c : std::vector<Case> {
             { "Add Tabs", "add_tab", true },
             { "tab", "Tabs Add", true },
             { "as", "a", false },
             { "boxes", "box", false },
             { "Élan", "élan", true },
             { "___", "anything", false },
             { "", "", false },
             { "bold", "bold_italic", true },
         })
        EXPECT_EQ(token_sets_match(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(PackMatching, IconsForATarget)
{
    // The stem "___" has no words, so it must not turn up in any of the lists below.
    auto const pack = make_pack("p", "x", { "add_tab", "bold_italic", "___", "save" });
    EXPECT_EQ(stems_of(pack_icons_for_target(pack, "Add Tabs")), (std::vector<std::string> { "add_tab" }));
    // The target's only word is in the stem: listed, but the icon is not the whole target.
    EXPECT_EQ(stems_of(pack_icons_for_target(pack, "Bold")), (std::vector<std::string> { "bold_italic" }));
    // This check has a direction, unlike the listing above: every word of the stem must be in the
    // target. "bold_italic" fails for "Bold" because "italic" is missing, while "save" passes for
    // "Save the file" despite the extra words.
    EXPECT_FALSE(pack_icon_matches_target(pack, "Bold"));
    EXPECT_TRUE(pack_icon_matches_target(pack, "Save the file"));
    EXPECT_FALSE(pack_icon_matches_target(make_pack("none", "x"), "Save"));

    std::vector<std::string> many;
    // Makes twelve stems, save_a to save_l, all matching "save". The list stops at eight and keeps
    // the pack's order, so save_a to save_h are expected.
    for (int i = 0; i < 12; ++i)
        many.push_back("save_" + std::string(1, static_cast<char>('a' + i)));
    auto const full = make_pack("many", "x", many);
    auto const first_eight = std::vector<std::string>(many.begin(), many.begin() + 8);
    EXPECT_EQ(stems_of(pack_icons_for_target(full, "save")), first_eight);
}

TEST(PackMatching, HintRegionTakesTheFirstHintWithAKnownWord)
{
    // All three hints share a word with "ribbon". The first has a blank region and the second an
    // unknown word, so the search must go on to the third, whose "  TOP " is trimmed and
    // lower-cased before the lookup.
    auto const pack = make_pack(
        "p", "x", {}, { { "Ribbon", "", "" }, { "Ribbon", "Middle", "" }, { "ribbon tabs", "  TOP ", "" } });
    EXPECT_EQ(pack_hint_region_for_target(pack, "ribbon"), (NormalisedBox { 0, 0, 1, 0.18f }));
    EXPECT_EQ(pack_hint_region_for_target(pack, "status bar"), std::nullopt);

    struct Case {
        std::string_view word;
        std::optional<NormalisedBox> box;
    };
    // Boxes are left, top, right and bottom as fractions of the whole, with y growing downwards:
    // "bottom" spans 0.82 to 1, a strip 0.18 high. Corners take 0.3 each way and edge centres are
    // 0.22 deep. Left and right accept "center" on either side of the hyphen, but "center-top" is
    // unknown, as are "middle" and "centre".
    for (auto const& c : std::vector<Case> {
             { "bottom", NormalisedBox { 0, 0.82f, 1, 1 } },
             { "left", NormalisedBox { 0, 0, 0.18f, 1 } },
             { "right", NormalisedBox { 0.82f, 0, 1, 1 } },
             { "center", NormalisedBox { 0.25f, 0.25f, 0.75f, 0.75f } },
             { "Top-Left", NormalisedBox { 0, 0, 0.3f, 0.3f } },
             { "top-center", NormalisedBox { 0.25f, 0, 0.75f, 0.22f } },
             { "top-right", NormalisedBox { 0.7f, 0, 1, 0.3f } },
             { "left-center", NormalisedBox { 0, 0.25f, 0.22f, 0.75f } },
             { "center-left", NormalisedBox { 0, 0.25f, 0.22f, 0.75f } },
             { "right-center", NormalisedBox { 0.78f, 0.25f, 1, 0.75f } },
             { "center-right", NormalisedBox { 0.78f, 0.25f, 1, 0.75f } },
             { "bottom-left", NormalisedBox { 0, 0.7f, 0.3f, 1 } },
             { "bottom-center", NormalisedBox { 0.25f, 0.78f, 0.75f, 1 } },
             { "bottom-right", NormalisedBox { 0.7f, 0.7f, 1, 1 } },
             { "middle", std::nullopt },
             { "centre", std::nullopt },
             { "center-top", std::nullopt },
             { "   ", std::nullopt },
         })
        EXPECT_EQ(region_box(c.word), c.box) << c.word;
}

TEST(PackMatching, ScalePriorIsLimited)
{
    struct Case {
        float scale;
        float prior;
    };
    // Usable scales are held between 0.5 and 4. Zero, negative, infinite and NaN values fall back
    // to the neutral 1 instead of the nearest limit, so infinity gives 1 and not 4.
    for (auto const& c : std::vector<Case> { { 0.2f, 0.5f },
                                             { 8.0f, 4.0f },
                                             { 0.0f, 1.0f },
                                             { -2.0f, 1.0f },
                                             { 1.5f, 1.5f },
                                             { std::numeric_limits<float>::infinity(), 1.0f },
                                             { std::numeric_limits<float>::quiet_NaN(), 1.0f } })
        EXPECT_EQ(pack_scale_prior(c.scale), c.prior) << c.scale;
}

TEST(PackMatching, LocateRequestGetsTheChosenPacksIconsRegionAndScale)
{
    test::TempDir dir;
    auto const folder = testing::add_pack(dir.path(), "p", testing::pack_json("p", "Calc"));
    testing::write_text(folder / "icons" / "sum.png", "PNGBYTES");
    auto pack = make_pack("p", "Calc", {}, { { "Sum", "top-right", "button" } });
    // Both stems match the target "Sum", but missing.png is never written. A single template in
    // the request shows that an unreadable icon is dropped without losing the readable one.
    pack.icons = { PackIcon { "sum", folder / "icons" / "sum.png" },
                   PackIcon { "sum_rows", folder / "icons" / "missing.png" } };
    // Lies above the upper limit, so the 4 expected below proves that the request gets the limited
    // prior and not the raw manifest value.
    pack.manifest.authoring_scale = 8.0f;
    std::vector<Pack> packs { pack };

    LocateRequest request;
    apply_pack_to_locate_request(request, packs, std::string_view("Book - Calc"), "Sum");
    ASSERT_EQ(request.icon_templates.size(), 1u);
    EXPECT_EQ(request.icon_templates[0].name, "sum");
    EXPECT_EQ(request.icon_templates[0].bytes,
              (std::vector<std::uint8_t> { 'P', 'N', 'G', 'B', 'Y', 'T', 'E', 'S' }));
    EXPECT_EQ(request.hint_region, (NormalisedBox { 0.7f, 0, 1, 0.3f }));
    EXPECT_EQ(request.scale_prior, 4.0f);
    EXPECT_TRUE(request.icons_apply);

    // No window, or no pack for its title: the defaults.
    for (auto const title :
         { std::optional<std::string_view>(), std::optional<std::string_view>("Writer") }) {
        LocateRequest plain;
        // Starts away from the default so that the 1 expected below shows the call resets the
        // prior, instead of merely leaving it alone.
        plain.scale_prior = 3.0f;
        apply_pack_to_locate_request(plain, packs, title, "Sum");
        EXPECT_TRUE(plain.icon_templates.empty());
        EXPECT_EQ(plain.hint_region, std::nullopt);
        EXPECT_EQ(plain.scale_prior, 1.0f);
        EXPECT_FALSE(plain.icons_apply);
    }
    // Icons listed but none readable: the target is not treated as an icon.
    packs[0].icons.erase(packs[0].icons.begin());
    // Only sum_rows is left, and its words are all in "Sum rows", so by name alone the target
    // would count as an icon. The flag must also depend on at least one template having been read.
    LocateRequest unreadable;
    apply_pack_to_locate_request(unreadable, packs, std::string_view("Calc"), "Sum rows");
    EXPECT_TRUE(unreadable.icon_templates.empty());
    EXPECT_FALSE(unreadable.icons_apply);
}

TEST(PackMatching, GuideBlockComesFromThePackForTheTitle)
{
    auto pack = make_pack("calc", " - Calc$");
    pack.manifest.name = "Calc pack";
    // Differs from the pack's name on purpose: the block's heading shows target_app, while the log
    // line quotes the name.
    pack.manifest.target_app = "Calc";
    pack.manifest.system_prompt_injection = "Menus, not a ribbon.";
    pack.manifest.shortcuts = { { "F2", "edit the cell" } };
    std::vector<Pack> packs { pack };
    // Has to be in place before pack_guide_block runs, since the "active" line is logged during
    // that call.
    log::CaptureScope logs;
    auto const block = pack_guide_block(packs, "Book1 - Calc");
    EXPECT_TRUE(block.starts_with("\n[App Guide: Calc]\nMenus, not a ribbon.\n")) << block;
    EXPECT_NE(block.find("  \u2022 F2: edit the cell\n"), std::string::npos);
    EXPECT_TRUE(logs.contains(log::Level::debug, "kori-pack 'Calc pack' active for 'Book1 - Calc'"));
    EXPECT_EQ(pack_guide_block(packs, "Writer"), "");
}

} // namespace
} // namespace korivane
