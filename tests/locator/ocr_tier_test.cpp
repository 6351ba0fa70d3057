/*
 * Pins the rules that decide whether text found by OCR is believed. One table runs
 * corroboration_accepts over combinations of facts, a second puts inputs on both sides of the
 * limits of isolation_is_ok, and the last test sets boxes just inside and just outside two
 * distance limits. The functions take plain values and return a bool, so the tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "locator/ocr_tier.h"

namespace korivane {
namespace {

using K = HitPointCategory;

// Rows that differ in one flag show what that flag decides. Over content, anchor and isolation
// together outweigh an icon and a fuzzy match, while isolation alone carries a fuzzy match only if
// the box is also near. The rows marked as vetoed would pass without their last flag.
TEST(CorroborationAccepts, KindAnchorIsolationAndTheModelBoxVeto)
{
    struct Case {
        K kind;
        bool anchor, isolated, near, icon, fuzzy, text_role, disagrees;
        bool expected;
    };
    // kind, anchor, isolated, N (near a trusted box), P (icon), F (fuzzy), T (text role), veto.
    for (auto const& c : std::vector<Case> {
             { K::interactive, false, false, false, true, true, false, false, true },
             { K::interactive, false, false, false, false, false, false, true, true }, // no veto for controls
             { K::content, true, true, false, true, true, false, false, true },
             { K::content, true, false, true, false, false, true, false, true },
             { K::content, true, false, true, false, true, true, false, false },   // fuzzy
             { K::content, true, false, true, true, false, true, false, false },   // icon
             { K::content, true, false, true, false, false, false, false, false }, // not a text role
             { K::content, true, false, false, false, false, true, false, false }, // not near
             { K::content, false, true, false, false, false, false, false, true },
             { K::content, false, true, false, false, true, false, false, false },
             { K::content, false, true, true, false, true, false, false, true },
             { K::content, false, true, false, false, false, false, true, false }, // vetoed
             { K::content, false, false, true, false, false, false, false, false },
             { K::unknown, true, false, false, true, true, false, false, true },
             { K::unknown, true, false, false, true, true, false, true, false }, // vetoed
             { K::unknown, false, false, true, true, true, false, false, true },
             { K::unknown, false, true, false, false, false, false, false, true },
             { K::unknown, false, true, false, true, false, false, false, false },
             { K::unknown, false, true, false, false, true, false, false, false },
             { K::unknown, false, false, false, false, false, false, false, false },
         }) {
        // Filled by position: with seven bools in a row a swapped pair would still compile, so
        // this order has to follow the fields of CorroborationFacts.
        CorroborationFacts const facts { c.kind, c.anchor, c.isolated,  c.near,
                                         c.icon, c.fuzzy,  c.text_role, c.disagrees };
        EXPECT_EQ(corroboration_accepts(facts), c.expected)
            << kind_word(c.kind) << " A=" << c.anchor << " Io=" << c.isolated << " N=" << c.near
            << " P=" << c.icon << " F=" << c.fuzzy << " T=" << c.text_role << " veto=" << c.disagrees;
    }
}

// At 40 characters even a share of 0.1 passes; from 41 on the share has to reach a limit that lies
// above 0.39 and no higher than 0.4. A control's role over content overrides the allowance for
// short lines, so 0.85 fails there on a line of only 10.
TEST(IsolationIsOk, ShortLinesOrEnoughOfALongOne)
{
    struct Case {
        std::uint64_t line_len;
        float isolation;
        std::optional<std::string> role;
        K kind;
        bool expected;
    };
    for (auto const& c : std::vector<Case> {
             { 40, 0.1f, std::nullopt, K::unknown, true },
             { 41, 0.3f, std::nullopt, K::unknown, false },
             { 41, 0.4f, std::nullopt, K::unknown, true },
             { 80, 0.39f, "text", K::content, false },
             { 10, 0.85f, "button", K::content, false }, // a control's role over content asks for 0.9
             { 10, 0.9f, "button", K::content, true },
             { 10, 0.85f, "button", K::interactive, true },
             { 10, 0.85f, "Button", K::content, true }, // exact wire names only
         })
        EXPECT_EQ(isolation_is_ok(c.line_len, c.isolation, c.role, c.kind), c.expected)
            << c.line_len << " " << c.isolation << " " << c.role.value_or("-") << " " << kind_word(c.kind);
}

TEST(ModelBoxDistance, NearWithinAFifthOfTheDiagonalDisagreesBeyondAMargin)
{
    // A 600 x 800 picture: diagonal 1000, near within 200, margin 50.
    Rect const model { 100, 100, 100, 100 };
    EXPECT_TRUE(is_near_model_box({ 330, 140, 20, 20 }, model, 600, 800));         // centre 190 right of 150
    EXPECT_FALSE(is_near_model_box({ 345, 140, 20, 20 }, model, 600, 800));        // 205
    // The model box spans 100 to 200, so with the margin a centre from 50 to 250 still agrees: 250
    // passes and 251 does not.
    EXPECT_FALSE(disagrees_with_model_box({ 240, 140, 20, 20 }, model, 600, 800)); // centre at 250
    EXPECT_TRUE(disagrees_with_model_box({ 241, 140, 20, 20 }, model, 600, 800));
    EXPECT_TRUE(disagrees_with_model_box({ 140, 30, 20, 10 }, model, 600, 800)); // centre y 35 < 50
}

} // namespace
} // namespace korivane
