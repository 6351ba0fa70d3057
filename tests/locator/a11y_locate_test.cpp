#include <thread>

#include <gtest/gtest.h>

#include "locator/a11y_fixture.h"
#include "locator/a11y_locate.h"
#include "support/forwarding_a11y.h"

namespace korivane {
namespace {

using testing::A11yFixture;
using testing::app_window;
using testing::bounds;

constexpr std::string_view RANKED_LOWER_BY_ROLE_OR_BOX =
    "ranked lower (role / anchored-name / AI-bbox distance)";

// The accessibility tree of the fixture with a cost in time for every bulk query, as a slow
// application has; everything else is passed through.
class SlowA11y final : public testing::ForwardingA11y {
public:
    SlowA11y(FakeA11y& inner, ManualClock& clock, std::chrono::milliseconds per_query)
        : ForwardingA11y(inner), m_clock(clock), m_per_query(per_query)
    {}

    Result<Found> find_all(A11yElement const& start, A11yQuery const& query) override
    {
        m_clock.advance(m_per_query);
        return ForwardingA11y::find_all(start, query);
    }

private:
    ManualClock& m_clock;
    std::chrono::milliseconds m_per_query;
};

class A11yLocate : public ::testing::Test {
protected:
    explicit A11yLocate(std::optional<std::string> toolkit = "GTK") : f(std::move(toolkit))
    {
        request.target_window = A11yFixture::TARGET;
    }

    A11yLocateOutcome locate(std::string_view target)
    {
        auto outcome = a11y_locate(f.desktop(), request, target, timing);
        EXPECT_TRUE(outcome) << outcome.error().render();
        return outcome ? std::move(*outcome) : A11yLocateOutcome {};
    }

    std::vector<std::optional<std::string>> reasons(A11yTrace const& trace)
    {
        std::vector<std::optional<std::string>> all;
        for (auto const& c : trace.candidates)
            all.push_back(c.reject_reason);
        return all;
    }

    A11yFixture f;
    LocateRequest request;
    ManualClock clock;
    std::chrono::milliseconds slept { 0 };
    SearchTiming timing { clock, [this](std::chrono::milliseconds pause) {
                             slept += pause;
                             clock.advance(pause);
                         } };
};

class A11yLocateChrome : public A11yLocate {
protected:
    A11yLocateChrome() : A11yLocate("Chromium") {}
};

TEST_F(A11yLocate, FindsANamedControlAndPinsItsTrace)
{
    f.add(f.frame, "Button", "Save", bounds(100, 100, 80, 30));
    request.target_role = "button";
    auto const outcome = locate("Save");
    ASSERT_TRUE(outcome.element);
    EXPECT_EQ(*outcome.element, (LocatedElement { Rect { 100, 100, 80, 30 }, "Save", "Button", 1.0f }));
    // The two matcher passes and the walk each find it; the first one found is chosen.
    std::string const entry = R"({"name":"Save","role":"Button","bbox":[100,100,80,30],)";
    std::string const loser = entry + R"x("selected":false,"reject_reason":")x" +
                              std::string(RANKED_LOWER_BY_ROLE_OR_BOX) + R"x("})x";
    EXPECT_EQ(
        serialize_a11y_trace(outcome.trace),
        R"({"ran":true,"regex_used":"(?i)^[\\W_]*save[\\W_]*$","search_roots_count":1,"candidates":[)" +
            entry + R"("selected":true,"reject_reason":null},)" + loser + "," + loser +
            R"(],"timed_out":false,"retried":false,"framework":"Eager","cached":false,"pane_fallback":false,)"
            R"("element_count":null,"bbox_probe":null,"elapsed_ms":0})");
}

TEST_F(A11yLocate, ABlankTargetTouchesNothing)
{
    f.add(f.frame, "Button", "Save", bounds(100, 100, 80, 30));
    auto const outcome = locate(" \t\u00A0");
    EXPECT_FALSE(outcome.element);
    A11yTrace expected;
    expected.ran = true;
    EXPECT_EQ(outcome.trace, expected);
    EXPECT_EQ(f.a11y().find_all_calls(), 0u);
}

TEST_F(A11yLocate, AMinimisedWindowWithoutPopupsHasNoRoots)
{
    f.platform.fake_desktop().find_window(A11yFixture::TARGET)->facts.minimized = true;
    f.add(f.frame, "Button", "Save", bounds(100, 100, 80, 30));
    auto const outcome = locate("Save");
    EXPECT_FALSE(outcome.element);
    EXPECT_EQ(outcome.trace.search_roots_count, 0u);
    EXPECT_FALSE(outcome.trace.framework);
    EXPECT_EQ(outcome.trace.regex_used, R"((?i)^[\W_]*save[\W_]*$)");
}

TEST_F(A11yLocate, AMatchInAnOpenPopupEndsTheSearch)
{
    constexpr WindowId POPUP = 0x2000;
    auto popup_facts = app_window(POPUP, A11yFixture::PID, "", { 50, 50, 200, 300 });
    popup_facts.owner = A11yFixture::TARGET;
    f.platform.fake_desktop().add_window(popup_facts);
    auto const menu = f.a11y().add_window(POPUP, FakeA11y::control("Window", "", bounds(50, 50, 200, 300)));
    f.add(f.frame, "Button", "Open", bounds(600, 10, 60, 20));

    auto const from_main = locate("Open");
    ASSERT_TRUE(from_main.element);
    EXPECT_EQ(from_main.element->bbox.x, 600); // nothing in the popup: the window is searched too
    EXPECT_EQ(from_main.trace.search_roots_count, 2u);

    f.add(menu, "MenuItem", "Open", bounds(60, 60, 180, 20));
    auto const from_popup = locate("Open");
    ASSERT_TRUE(from_popup.element);
    EXPECT_EQ(from_popup.element->bbox, (Rect { 60, 60, 180, 20 }));
    for (auto const& c : from_popup.trace.candidates)
        EXPECT_EQ(c.bbox.x, 60) << "the main window was searched";
}

TEST_F(A11yLocate, RanksByRoleThenWholeNameThenControlThenDistance)
{
    f.add(f.frame, "ToolBar", "Print", bounds(0, 0, 400, 40));   // a container
    f.add(f.frame, "Text", "Print", bounds(0, 100, 40, 20));     // wrong role
    f.add(f.frame, "Button", "Print", bounds(700, 700, 40, 20)); // far from the box
    f.add(f.frame, "Button", "Print", bounds(300, 300, 40, 20)); // near the box
    request.target_role = "button";
    request.ai_bbox = Rect { 290, 290, 40, 40 };
    request.trust_ai_bbox = false;
    auto const outcome = locate("Print");
    ASSERT_TRUE(outcome.element);
    EXPECT_EQ(outcome.element->bbox, (Rect { 300, 300, 40, 20 }));
    EXPECT_FALSE(outcome.trace.bbox_probe); // an untrusted box orders but never probes

    request.target_role.reset();
    request.ai_bbox.reset();
    auto const unordered = locate("Print");
    ASSERT_TRUE(unordered.element);
    // No role, no box: the first control in discovery order wins over the earlier toolbar.
    EXPECT_EQ(unordered.element->role, "Text");
    EXPECT_EQ(reasons(unordered.trace).back(), "ranked lower (anchored-name / pass order)");
}

TEST_F(A11yLocate, WithATabRoleOnlyTheBoxMakesTheReasonMentionRoles)
{
    f.add(f.frame, "TabItem", "Layout", bounds(100, 0, 60, 20));
    f.add(f.frame, "TabItem", "Layout", bounds(200, 0, 60, 20));
    request.target_role = "tab";
    auto const first = locate("Layout");
    ASSERT_TRUE(first.element);
    EXPECT_EQ(first.element->bbox.x, 100); // ties keep their order of discovery
    EXPECT_EQ(reasons(first.trace)[1], "ranked lower (anchored-name / pass order)");

    request.ai_bbox = Rect { 200, 0, 60, 20 };
    auto const boxed = locate("Layout");
    ASSERT_TRUE(boxed.element);
    EXPECT_EQ(boxed.element->bbox.x, 200);
    EXPECT_EQ(reasons(boxed.trace)[1], RANKED_LOWER_BY_ROLE_OR_BOX);
}

TEST_F(A11yLocate, AvoidedCentresAreDroppedButTheRightAndBottomEdgesAreOutside)
{
    f.add(f.frame, "Button", "Next", bounds(100, 100, 40, 20)); // centre 120,110
    f.add(f.frame, "Button", "Next", bounds(300, 300, 40, 20)); // centre 320,310
    request.avoid = { Rect { 110, 100, 20, 20 } };
    auto const first = locate("Next");
    ASSERT_TRUE(first.element);
    EXPECT_EQ(first.element->bbox.x, 300);
    for (auto const& c : first.trace.candidates)
        EXPECT_EQ(c.bbox.x, 300) << "an avoided candidate is not traced";

    request.avoid = { Rect { 100, 100, 20, 10 } }; // the centre lies on its right and bottom edges
    auto const second = locate("Next");
    ASSERT_TRUE(second.element);
    EXPECT_EQ(second.element->bbox.x, 100);
}

TEST_F(A11yLocate, AFarBestIsKeptWhenAnchoredAndDroppedWhenLoose)
{
    f.add(f.frame, "Button", "Export", bounds(900, 700, 60, 20));
    request.ai_bbox = Rect { 100, 100, 20, 20 }; // over the empty window
    request.target_role = "button";
    // The budget of a step without icons: the matcher's waits leave time for the loose walk.
    request.a11y_budget_ms = 500;
    auto const anchored = locate("Export");
    ASSERT_TRUE(anchored.element);
    EXPECT_EQ(anchored.element->bbox.x, 900);
    ASSERT_TRUE(anchored.trace.bbox_probe);
    EXPECT_TRUE(anchored.trace.bbox_probe->attempted);

    auto const loose = locate("Expo");
    EXPECT_FALSE(loose.element);
    EXPECT_EQ(reasons(loose.trace),
              (std::vector<std::optional<std::string>>(
                  loose.trace.candidates.size(),
                  "loose name match far from trusted AI bbox, probe found nothing \u2014 dropped to OCR")));
    EXPECT_FALSE(loose.trace.candidates.empty());
}

TEST_F(A11yLocate, AProbeThatSharesAWordIsPreferredAndOneThatDoesNotIsRefused)
{
    f.add(f.frame, "Button", "Export", bounds(900, 700, 60, 20));
    f.add(f.frame, "Button", "Export all", bounds(100, 100, 80, 20));
    f.add(f.frame, "Button", "Import", bounds(300, 300, 80, 20));
    request.target_role = "button";

    request.ai_bbox = Rect { 110, 105, 20, 10 };
    auto const preferred = locate("Export");
    ASSERT_TRUE(preferred.element);
    EXPECT_EQ(preferred.element->name, "Export all");
    EXPECT_TRUE(preferred.trace.candidates.back().selected);
    EXPECT_EQ(preferred.trace.candidates.front().reject_reason, "far from AI bbox \u2014 probe preferred");

    request.ai_bbox = Rect { 310, 305, 20, 10 };
    auto const refused = locate("Export");
    ASSERT_TRUE(refused.element);
    EXPECT_EQ(refused.element->name, "Export"); // anchored: the ranking stands
    ASSERT_TRUE(refused.trace.bbox_probe);
    EXPECT_FALSE(refused.trace.bbox_probe->accepted);
    EXPECT_EQ(refused.trace.bbox_probe->detail,
              R"(refused: resolved "Import", which shares no word with "Export" (rule 14))");
}

TEST_F(A11yLocate, WithoutCandidatesATrustedBoxIsProbedAndOtherwiseTheSkipIsTraced)
{
    f.add(f.frame, "Button", "", bounds(100, 100, 20, 20)); // an icon without a name
    request.ai_bbox = Rect { 100, 100, 20, 20 };
    auto const probed = locate("Settings");
    ASSERT_TRUE(probed.element); // an empty name passes the word check
    EXPECT_EQ(probed.element->bbox, (Rect { 100, 100, 20, 20 }));
    EXPECT_TRUE(probed.trace.candidates.at(0).selected);

    request.avoid = { Rect { 100, 100, 20, 20 } };
    EXPECT_FALSE(locate("Settings").element);
    request.avoid.clear();

    struct Case {
        bool trust;
        bool icons;
        std::string detail;
    };
    for (auto const& c : std::vector<Case> {
             { false, false, "skipped \u2014 model bbox not trusted (BBOX_DISTRUST_MODELS)" },
             { true, true,
               "skipped \u2014 icon target (template is the path; the probe can't help a glyph)" } }) {
        request.trust_ai_bbox = c.trust;
        request.icons_apply = c.icons;
        auto const calls = f.a11y().find_all_calls();
        auto const skipped = locate("Settings");
        EXPECT_FALSE(skipped.element);
        ASSERT_TRUE(skipped.trace.bbox_probe);
        EXPECT_EQ(*skipped.trace.bbox_probe,
                  (BboxProbeTrace { false, std::nullopt, std::nullopt, false, c.detail }));
        if (c.icons) {
            EXPECT_EQ(f.a11y().find_all_calls(), calls) << "no pass runs for an icon";
        }
    }
}

TEST_F(A11yLocate, CandidatesOutsideTheirWindowAreTracedAndDropped)
{
    f.add(f.frame, "Button", "Close", bounds(1200, 10, 40, 20));
    f.add(f.frame, "Button", "Close", bounds(990, 10, 40, 20)); // overlaps the window's edge
    auto const outcome = locate("Close");
    ASSERT_TRUE(outcome.element);
    EXPECT_EQ(outcome.element->bbox.x, 990);
    EXPECT_EQ(outcome.trace.candidates.at(0).reject_reason,
              "outside its own window \u2014 stale/off-screen rect");

    // The deep walk, the last resort, takes what it finds: only the passes are held to the window.
    f.a11y().node(f.frame).children.pop_back();
    auto const alone = locate("Close");
    ASSERT_TRUE(alone.element);
    EXPECT_EQ(alone.element->bbox.x, 1200);
    EXPECT_TRUE(alone.trace.pane_fallback);
}

TEST_F(A11yLocate, TheTargetIsTrimmedBeforeEveryPass)
{
    // A name that merely contains the target is found only by comparing with the trimmed text.
    f.add(f.frame, "Button", "Save the whole document now", bounds(100, 100, 80, 30));
    auto const outcome = locate("  save the whole document\t");
    ASSERT_TRUE(outcome.element);
    EXPECT_EQ(outcome.element->name, "Save the whole document now");
    EXPECT_EQ(outcome.trace.regex_used, "(?i)^[\\W_]*save the whole document[\\W_]*$");
}

TEST_F(A11yLocate, AnEagerWindowFallsBackToTheDeepWalkOnce)
{
    // Deeper than the matcher's fifteen levels and the walk's eleven.
    auto parent = f.frame;
    for (int level = 0; level < 16; ++level)
        parent = f.add(parent, "Panel", "", bounds(0, 0, 1000, 800));
    f.add(parent, "Custom", "Deep", bounds(10, 10, 50, 20));
    auto const outcome = locate("Deep");
    ASSERT_TRUE(outcome.element);
    EXPECT_TRUE(outcome.trace.pane_fallback);
    EXPECT_TRUE(outcome.trace.cached); // the name passes ran first
    EXPECT_FALSE(outcome.trace.retried);
    EXPECT_EQ(outcome.trace.element_count, 18u);      // the root, sixteen panels and the match
    EXPECT_EQ(slept, std::chrono::milliseconds(100)); // the matcher's one short wait, no retry pause
}

TEST_F(A11yLocate, ASlowTreeRunsOutOfTimeAndStillGetsTheFallback)
{
    SlowA11y slow(f.a11y(), clock, std::chrono::milliseconds(200));
    f.add(f.frame, "Button", "Save", bounds(100, 100, 80, 30));
    request.a11y_budget_ms = 150;
    auto outcome = a11y_locate(A11yDesktop { *f.platform.windows, slow }, request, "Save", timing);
    ASSERT_TRUE(outcome);
    // The first matcher query outlived the whole budget: what it found stands, nothing else runs.
    EXPECT_TRUE(outcome->trace.timed_out);
    ASSERT_TRUE(outcome->element);
    EXPECT_EQ(outcome->trace.candidates.size(), 1u);
    EXPECT_EQ(outcome->trace.elapsed_ms, 200u);

    // With nothing found in time, the deep walk still runs on its own clock.
    request.a11y_budget_ms = 150;
    auto missing = a11y_locate(A11yDesktop { *f.platform.windows, slow }, request, "Open", timing);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->trace.timed_out);
    EXPECT_FALSE(missing->trace.cached);         // the name passes were cut off with the attempt
    EXPECT_EQ(missing->trace.element_count, 2u); // the walk visited the root and the button
    // The deep walk goes over the attempt's read of the tree instead of reading it again.
    EXPECT_EQ(missing->trace.elapsed_ms, 200u);
}

TEST_F(A11yLocateChrome, AnEmptyChromiumTreeIsAskedTwiceAndNeverWalked)
{
    f.add(f.frame, "Button", "Reload", bounds(100, 100, 80, 30));
    request.target_role = "button";
    auto const missing = locate("Back");
    EXPECT_FALSE(missing.element);
    EXPECT_TRUE(missing.trace.retried);
    EXPECT_TRUE(missing.trace.cached);
    EXPECT_FALSE(missing.trace.pane_fallback);
    EXPECT_EQ(missing.trace.framework, "Chrome");
    EXPECT_EQ(slept, std::chrono::milliseconds(250));
    // One read of the tree per attempt serves the narrow and the wide name query.
    EXPECT_EQ(f.a11y().find_all_calls(), 2u);

    slept = {};
    auto const found = locate("Reload");
    ASSERT_TRUE(found.element);
    EXPECT_FALSE(found.trace.retried);
    EXPECT_EQ(found.trace.element_count, 1u);
    EXPECT_EQ(slept, std::chrono::milliseconds(0));
}

TEST_F(A11yLocate, TheWholeScreenIsSearchedThroughTheForegroundWindowOfAnotherProcess)
{
    request.target_window.reset();
    // Longer than any loose comparison of the passes allows.
    f.add(f.frame, "Button", "Print preview of this page", bounds(100, 100, 80, 30));
    f.platform.fake_desktop().foreground = A11yFixture::TARGET;
    auto const strict = locate("Print");
    EXPECT_FALSE(strict.element);
    EXPECT_EQ(strict.trace.search_roots_count, 1u);
    EXPECT_EQ(strict.trace.framework, "Eager");

    // Over a sent frame the target may be the first words of a name.
    request.frame_rect = Rect { 0, 0, 1000, 800 };
    auto const loose = locate("Print");
    ASSERT_TRUE(loose.element);
    EXPECT_EQ(loose.element->name, "Print preview of this page");
}

TEST_F(A11yLocate, TheSearchThreadAndTheBlockingJobAnswerOnce)
{
    f.add(f.frame, "Button", "Save", bounds(100, 100, 80, 30));
    auto [reply, result] = OneShot<Result<A11yLocateOutcome>>::make();
    std::thread search(run_a11y_search, f.desktop(), request, std::string("Save"), std::move(reply));
    search.join();
    auto sent = result.try_recv();
    ASSERT_TRUE(sent && *sent);
    ASSERT_TRUE((*sent)->element);
    EXPECT_EQ((*sent)->element->name, "Save");

    // A locator that stopped waiting has dropped its end: the search still completes quietly.
    auto [late_reply, dropped] = OneShot<Result<A11yLocateOutcome>>::make();
    {
        auto gone = std::move(dropped);
    }
    std::thread late(run_a11y_search, f.desktop(), request, std::string("Save"), std::move(late_reply));
    late.join();

    auto job = run_a11y_locate_job(f.desktop(), request, "Save").get();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->element, (*sent)->element);
}

TEST(ProbeWordCheck, CjkNamesMayContainTheTarget)
{
    struct Case {
        std::string name;
        std::string target;
        bool passes;
    };
    for (auto const& c : std::vector<Case> {
             { "Save All", "save", true },
             { "", "Save", true },
             { "Import", "Export", false },
             { "\u4FDD\u5B58\u5168\u90E8", "\u4FDD\u5B58", true },
             { "\u4FDD", "\u4FDD\u5B58", false }, // one character is too little to tell
             { "\u6253\u5F00", "\u4FDD\u5B58", false },
         }) {
        BboxProbeTrace trace { true, "Button", c.name, true, "accepted" };
        EXPECT_EQ(check_probe_shares_word(LocatedElement { {}, c.name, "Button", 1.0f }, c.target, trace),
                  c.passes)
            << c.name;
        EXPECT_EQ(trace.accepted, c.passes) << c.name;
    }
}

} // namespace
} // namespace korivane
