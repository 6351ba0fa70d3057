/*
 * Drives locate_target from end to end against a fake desktop, a fake accessibility tree and
 * scripted OCR lines, and reads the outcome from the returned trace. A request passes through
 * stages: an adapter's answer or a listed element id, the accessibility search, OCR with its
 * corroboration and freshness checks, then icon templates. The tests fix which stage ends the road
 * and which failures let the next one run. Two small helpers stand in for a search that hangs and
 * for an adapter with a set answer. Two plain tables cover the text comparisons shares_a_token and
 * name_matches_target.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "locator/orchestrator.h"
#include "locator_fixture.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using testing::bounds;
using testing::LocatorFixture;
using Kind = FinalDecision::Kind;

// A search that answers only when the test lets it, as one stuck in a hung application does.
class HeldSearch {
public:
    // The lambda captures this, so the HeldSearch has to outlive each search that runs it. Tests
    // that use it call release() and wait for abandoned_a11y_searches() to reach zero before it
    // leaves scope.
    A11ySearchBody body()
    {
        return [this](A11yDesktop, LocateRequest, std::string,
                      OneShot<Result<A11yLocateOutcome>>::Sender sender) {
            std::unique_lock lock(m_mutex);
            // Counted before the wait, so started() includes searches that are still stuck.
            ++m_started;
            // Waiting gives up the mutex, which lets started() and release() get in meanwhile. The
            // predicate covers both a spurious wake-up and a release() that came before the wait.
            m_cv.wait(lock, [&] { return m_released; });
            sender.send(A11yLocateOutcome {});
        };
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    int started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    int m_started = 0;
};

// An adapter for every window, answering what the test set.
class TestAdapter final : public AppAdapter {
public:
    // Takes a Result, so the same class can play an adapter that finds something and one that
    // fails.
    explicit TestAdapter(Result<AdapterHit> answer) : m_answer(std::move(answer)) {}
    std::string_view name() const override { return "testapp"; }
    bool applies(AdapterPorts, WindowId, AdapterQuery const&) const override { return true; }
    Result<AdapterHit> locate(AdapterPorts, WindowId, AdapterQuery const&) const override { return m_answer; }

private:
    Result<AdapterHit> m_answer;
};

// Builds an entry for the element list that goes with a request. Fields not set here keep their
// defaults, and the role is fixed to Button.
ScreenElement listed(std::uint32_t id, std::string name, Rect rect)
{
    ScreenElement element;
    element.id = id;
    element.role = "Button";
    element.name = std::move(name);
    element.rect = rect;
    return element;
}

// Holds the three inputs of a locate as members: a test changes them and then calls locate(). Each
// test gets a fresh fixture, but within one test a change stays in force for the later calls.
class LocatorRoad : public ::testing::Test, public LocatorFixture {
protected:
    LocatorRoad()
    {
        request.target_window = TARGET;
        request.a11y_budget_ms = 500;
        // The picture is taken here, before the test body runs, so whatever a test paints later
        // counts as a change since the capture.
        sent = SentFrame { screen_picture(), { 0, 0, 1000, 800 } };
    }

    LocateResult locate(std::string_view target)
    {
        return locate_target(ports(), target, request, sent, setup);
    }

    // The id is not checked against the list, which lets a test ask for one that is not there.
    void with_snapshot(std::vector<ScreenElement> elements, std::uint32_t id)
    {
        request.element_snapshot = std::make_shared<std::vector<ScreenElement> const>(std::move(elements));
        request.element_id = id;
    }

    LocateRequest request;
    // Assigning {} leaves no earlier picture, and the road then has to capture for itself.
    SentFrame sent;
    LocatorSetup setup;
};

// A hit in the accessibility search is final: OCR does not run, and the trace repeats the box of
// the located element.
TEST_F(LocatorRoad, ANamedControlEndsTheRoadAtTheSearch)
{
    add(frame, "Button", "Save", bounds(100, 100, 80, 30));
    auto const result = locate("Save");
    EXPECT_EQ(result.trace.final_decision.kind, Kind::hit_a11y);
    ASSERT_TRUE(result.located);
    EXPECT_EQ(result.located->bbox, (Rect { 100, 100, 80, 30 }));
    EXPECT_EQ(result.trace.final_bbox, result.located->bbox);
    EXPECT_FALSE(result.trace.ocr.ran);
    EXPECT_EQ(result.trace.timestamp_ms, 1'700'000'000'000u);
}

TEST_F(LocatorRoad, AnOcrHitOverAButtonSnapsToTheButton)
{
    // A button without a name: the search cannot find it, OCR reads its caption.
    add(frame, "Button", "", bounds(300, 200, 120, 40));
    add_line({ { "Export", { 330, 210, 60, 20 } } });
    auto const result = locate("Export");
    // An assertion rather than an expectation, because the lines below dereference optionals that
    // are set only on the expected path.
    ASSERT_EQ(result.trace.final_decision.kind, Kind::hit_ocr) << serialize_locate_trace(result.trace);
    // The box is the whole button, not the caption at 330, 210, while the name, role and weight
    // still come from OCR.
    EXPECT_EQ(*result.located, (LocatedElement { { 300, 200, 120, 40 }, "Export", "Ocr", OCR_LINE_WEIGHT }));
    auto const& c = *result.trace.ocr.corroboration;
    EXPECT_TRUE(c.uia_interactive);
    EXPECT_EQ(c.uia_control_type, "Button");
    EXPECT_TRUE(c.snapped_to_uia);
    EXPECT_EQ(result.trace.ocr.freshness, "unchanged 0%");
}

constexpr std::string_view PINNED_REJECTION =
    R"({"timestamp_ms":1700000000000,"request_id":null,"local_retry":false,"target_text":"Export",)"
    R"("target_role":"button","nearby_text":null,"ai_bbox":null,"adapter":null,"selection":null,)"
    R"("a11y":{"ran":true,"regex_used":"(?i)^[\\W_]*export[\\W_]*$","search_roots_count":1,"candidates":[],)"
    R"("timed_out":false,"retried":false,"framework":"Eager","cached":true,"pane_fallback":false,)"
    R"("element_count":2,"bbox_probe":null,"elapsed_ms":0},"ocr":{"ran":true,"recognizer":"en-US",)"
    R"("line_count":1,"word_count":2,"sample_texts":["Exprt settings","Exprt","settings"],)"
    R"("strategy_used":"fuzzy-t1","tier_reached":0,"candidates":[{"text":"Exprt","bbox":[60,400,60,20],)"
    R"("confidence":0.95,"strategy":"fuzzy-t1","score":0.90909094,"selected":true,"reject_reason":null},)"
    R"({"text":"Exprt settings","bbox":[60,400,160,20],"confidence":1.0,"strategy":"fuzzy-t1","score":0.5,)"
    R"("selected":false,"reject_reason":"score below 0.70"},{"text":"settings","bbox":[130,400,90,20],)"
    R"("confidence":0.95,"strategy":"fuzzy-t1","score":0.2857143,"selected":false,)"
    R"("reject_reason":"score below 0.70"}],"corroboration":{"uia_control_type":"Text",)"
    R"("uia_interactive":false,"isolation":0.42857143,"isolation_line_len":14,"isolation_ok":false,)"
    R"("near_anchor":false,"near_ai_bbox":false,"bbox_decisive":true,"ai_bbox_disagrees":false,)"
    R"("accepted":false,"snapped_to_uia":false},"freshness":null,"region_ocr_attempted":false,)"
    R"("elapsed_ms":0},"template":null,"final_decision":{"kind":"rejected_uncorroborated",)"
    R"("detail":"uia=content fuzzy=true isolation=0.43/14 anchor=false ai_bbox=false )"
    R"(ai_bbox_disagrees=false"},"final_bbox":null,"ambiguity_set":null,"elapsed_ms":0,"model":null,)"
    R"("provider":null,"app_name":null,"input_tokens":null,"output_tokens":null,"ai_elapsed_ms":null,)"
    R"("ai_ttft_ms":null})";

// The misspelt word scores well enough to be selected, but it lies over static text and has
// neither an anchor nor a model box behind it, so corroboration turns it down.
TEST_F(LocatorRoad, AFuzzyMatchOverStaticTextIsRejectedWithItsTrace)
{
    add(frame, "Text", "", bounds(50, 400, 300, 20));
    add_line({ { "Exprt", { 60, 400, 60, 20 } }, { "settings", { 130, 400, 90, 20 } } });
    // A control's role over content raises the isolation limit to 0.9. Without it, a line of 14
    // characters would count as isolated whatever the share.
    request.target_role = "button";
    auto const result = locate("Export");
    EXPECT_FALSE(result.located);
    // The search's own time is the only figure not driven by the test's clock.
    auto trace = result.trace;
    trace.a11y.elapsed_ms = 0;
    EXPECT_EQ(serialize_locate_trace(trace), PINNED_REJECTION);
}

TEST_F(LocatorRoad, AStatusBarUnderTheHitRejectsItWithoutTemplates)
{
    auto status = FakeA11y::control("StatusBar", "", bounds(0, 770, 1000, 30));
    status.class_name = "status bar";
    a11y().add_child(frame, status);
    add_line({ { "Ready", { 10, 775, 60, 20 } } });
    // A template is supplied so that the missing template trace shows the rejection ending the
    // road, and not merely a lack of templates to try.
    request.icon_templates = { { "gear", { 1, 2, 3 } } };
    auto const result = locate("Ready");
    EXPECT_EQ(result.trace.final_decision, FinalDecision::rejected_by_hit_test("status bar"));
    EXPECT_FALSE(result.trace.template_trace);
}

TEST_F(LocatorRoad, ASpotRepaintedSinceTheCaptureIsGone)
{
    add(frame, "Button", "", bounds(300, 200, 120, 40));
    add_line({ { "Export", { 330, 210, 60, 20 } } });
    // Covers the OCR box completely, hence 100% changed. The scripted OCR line still reads
    // "Export", so only the comparison of pixels can tell that the spot is gone.
    platform.fake_desktop().paint({ 300, 200, 200, 100 }, { 0, 0, 0, 255 });
    auto const result = locate("Export");
    EXPECT_EQ(result.trace.final_decision.kind, Kind::gone);
    EXPECT_EQ(result.trace.ocr.freshness, "changed 100%: gone");
    EXPECT_FALSE(result.located);
}

// Freshness compares the screen with the frame that was sent; with none sent there is nothing to
// compare, and the trace leaves the field empty.
TEST_F(LocatorRoad, WithoutASentFrameTheWindowIsCapturedAndNotCheckedForFreshness)
{
    sent = {};
    add(frame, "Button", "", bounds(300, 200, 120, 40));
    add_line({ { "Export", { 330, 210, 60, 20 } } });
    auto const result = run_locate_job(ports(), "Export", request, setup).get();
    EXPECT_EQ(result.trace.final_decision.kind, Kind::hit_ocr);
    EXPECT_FALSE(result.trace.ocr.freshness);
}

TEST_F(LocatorRoad, ThePrimaryMonitorFallbackPlacesBoxesOnTheScreen)
{
    // A 3000 x 1500 monitor is shrunk to 1536 x 768 for the fallback picture.
    auto& desk = platform.fake_desktop();
    desk.monitors = { { { 0, 0, 3000, 1500 }, true, "big", std::nullopt, 96 } };
    desk.set_screen({ 0, 0, 3000, 1500 }, WHITE);
    desk.windows.clear();
    // With no target window and no windows on the desktop, the primary monitor is what is left to
    // capture.
    request.target_window.reset();
    sent = {};
    add_line({ { "Export", { 512, 256, 64, 32 } } });
    auto const result = locate("Export");
    ASSERT_EQ(result.trace.final_decision.kind, Kind::hit_ocr) << serialize_locate_trace(result.trace);
    // The scale back is 3000 / 1536 = 1.953125, so 512 becomes 1000, 256 becomes 500 and 64
    // becomes 125. The height 32 becomes 62.5 and is rounded up to 63.
    EXPECT_EQ(result.located->bbox, (Rect { 1000, 500, 125, 63 }));
    EXPECT_FALSE(result.trace.ocr.freshness);
}

TEST_F(LocatorRoad, NothingAnywhereIsAMissAfterRegionOcrAndTemplates)
{
    // Gives the region pass a place to read. It is attempted and finds nothing either, so the
    // result is a miss and not a rejection.
    request.ai_bbox = Rect { 100, 100, 40, 20 };
    auto const result = locate("Export");
    EXPECT_EQ(result.trace.final_decision.kind, Kind::miss);
    EXPECT_TRUE(result.trace.ocr.ran);
    EXPECT_TRUE(result.trace.ocr.region_ocr_attempted);
}

TEST_F(LocatorRoad, AnIconTargetWithoutAnyMatchMissesAfterTemplatesWithoutRegionOcr)
{
    // The same model box as in the test above, yet no region pass: for an icon target the road
    // goes to the templates instead.
    request.icons_apply = true;
    request.ai_bbox = Rect { 100, 100, 40, 20 };
    request.icon_templates = { { "gear", { 1, 2, 3 } } };
    auto const result = locate("Settings");
    EXPECT_EQ(result.trace.final_decision.kind, Kind::miss);
    ASSERT_TRUE(result.trace.template_trace);
    EXPECT_FALSE(result.trace.template_trace->accepted);
    EXPECT_FALSE(result.trace.ocr.region_ocr_attempted);
}

TEST_F(LocatorRoad, ASearchThatNeverAnswersIsCappedAndOcrRuns)
{
    HeldSearch held;
    setup.search = held.body();
    // A short cap is enough, since the held search cannot answer before release() however long the
    // wait.
    setup.a11y_wait = std::chrono::milliseconds(20);
    add_line({ { "Export", { 330, 210, 60, 20 } } });

    // A timeout is not an error: the road goes on to OCR, and the stuck search is left behind and
    // counted as abandoned.
    auto const first = locate("Export");
    EXPECT_TRUE(first.trace.a11y.ran);
    EXPECT_TRUE(first.trace.a11y.timed_out);
    EXPECT_TRUE(first.trace.ocr.ran);
    EXPECT_EQ(abandoned_a11y_searches(), 1u);

    // While the first search is stuck, no second one starts, and the second locate's trace says
    // that its search never ran rather than that it ran out of time.
    auto const second = locate("Export");
    EXPECT_FALSE(second.trace.a11y.ran);
    EXPECT_FALSE(second.trace.a11y.timed_out);
    EXPECT_EQ(second.trace.a11y.skipped, "an earlier accessibility search is still running");
    EXPECT_EQ(held.started(), 1);
    auto const line = serialize_a11y_trace(second.trace.a11y);
    EXPECT_TRUE(line.starts_with(R"({"ran":false,)")) << line;
    EXPECT_TRUE(
        line.ends_with(R"("elapsed_ms":0,"skipped":"an earlier accessibility search is still running"})"))
        << line;
    // The key is written only for a skipped search, which is why the pinned trace above has none.
    EXPECT_EQ(serialize_a11y_trace(first.trace.a11y).find("skipped"), std::string::npos);

    // The checks above are expectations, so a failed one still reaches this line. Leaving early
    // would destroy held under a waiting search, and a search still stuck would keep later ones
    // from starting.
    held.release();
    while (abandoned_a11y_searches() != 0)
        std::this_thread::yield();
}

// Unlike an empty result or a timeout, an error from the search stops the road before OCR. The
// decision carries the message and its cause joined by a colon.
TEST_F(LocatorRoad, ASearchErrorEndsTheRoad)
{
    setup.search = [](A11yDesktop, LocateRequest, std::string,
                      OneShot<Result<A11yLocateOutcome>>::Sender sender) {
        sender.send(std::unexpected(Error("compile name regex").with_cause("bad pattern")));
    };
    auto const result = locate("Save");
    EXPECT_EQ(result.trace.final_decision, FinalDecision::failed("compile name regex: bad pattern"));
    EXPECT_FALSE(result.trace.ocr.ran);
}

// The id picks the entry, "Save" shares a word with "Save As", and the live button at that place
// confirms it.
TEST_F(LocatorRoad, AnElementIdConfirmedOnTheScreenIsASelectionHit)
{
    add(frame, "Button", "Save As", bounds(100, 100, 80, 30));
    with_snapshot({ listed(1, "Open", { 10, 10, 50, 20 }), listed(2, "Save As", { 100, 100, 80, 30 }) }, 2);
    auto const result = locate("Save");
    EXPECT_EQ(result.trace.final_decision.kind, Kind::hit_selection);
    EXPECT_EQ(result.located->bbox, (Rect { 100, 100, 80, 30 }));
    EXPECT_TRUE(result.trace.selection->verified);

    // This area spans 90 to 190 by 90 to 140 and so covers the button. The veto is appended to the
    // selection's detail, and the selection no longer decides the outcome.
    request.avoid = { { 90, 90, 100, 50 } };
    auto const vetoed = locate("Save");
    EXPECT_TRUE(vetoed.trace.selection->detail.ends_with(" — vetoed: user rejected this spot"));
    EXPECT_NE(vetoed.trace.final_decision.kind, Kind::hit_selection);
}

TEST_F(LocatorRoad, ElementIdTextChecksAndMissingIds)
{
    // The list holds only id 1. An unknown id and a name without a common word are each explained
    // in the selection trace.
    with_snapshot({ listed(1, "Export", { 10, 10, 50, 20 }) }, 7);
    EXPECT_EQ(locate("Print").trace.selection->detail, "id 7 not in snapshot (1 elements)");
    request.element_id = 1;
    EXPECT_EQ(locate("Print").trace.selection->detail,
              "text cross-check failed: target \"Print\" shares no token with \"Export\"");
}

// Words are compared without regard to case. Text written without spaces has no words to split, so
// containment or a single common character is enough there: the last row shares only its first
// one.
TEST(SharesAToken, WordsOrCjkContainment)
{
    struct Case {
        std::string target;
        std::string name;
        bool expected;
    };
    for (auto const& c : std::vector<Case> {
             { "Save", "Save As", true },
             { "Print", "Export", false },
             { "SAVE", "save", true },
             { "\u4fdd\u5b58", "\u6587\u4ef6\u4fdd\u5b58", true }, // containment without separators
             { "\u4fdd\u5b58", "\u6253\u5f00", false },            // no character in common
             { "\u4fdd\u5b58\u6587\u6863", "\u4fdd\u7559", true }, // one shared ideograph
         })
        EXPECT_EQ(shares_a_token(c.target, c.name), c.expected) << c.target << " / " << c.name;
}

// Both sides are reduced before comparing: "Save as…" and "save-as" both become "saveas". A longer
// text may contain the other, but a single letter has to match exactly, or "O" would match "Open".
// Text with no letters or digits matches nothing.
TEST(NameMatchesTarget, LettersAndDigitsOnly)
{
    EXPECT_TRUE(name_matches_target("Save as…", "save-as"));
    EXPECT_TRUE(name_matches_target("Open recent file", "Recent"));
    EXPECT_FALSE(name_matches_target("Open", "O"));
    EXPECT_TRUE(name_matches_target("O", "o"));
    EXPECT_FALSE(name_matches_target("!!", "Save"));
}

TEST_F(LocatorRoad, ATargetThatLeftTheScreenIsGoneUnlessTheSearchTimedOut)
{
    // Listed at capture time; its point is empty now and the search found nothing like it.
    add(frame, "Button", "Open", bounds(10, 10, 50, 20));
    with_snapshot({ listed(3, "Export", { 500, 500, 80, 30 }) }, 3);
    // OCR could find this line, so the result also shows that the check for a vanished target
    // comes before OCR.
    add_line({ { "Export", { 330, 210, 60, 20 } } });
    // Has to be open before the locate, as it is meant to catch what that call logs.
    log::CaptureScope logs;
    auto const result = locate("Export");
    EXPECT_EQ(result.trace.final_decision.kind, Kind::gone) << serialize_locate_trace(result.trace);
    EXPECT_FALSE(result.trace.ocr.ran);
    EXPECT_TRUE(logs.contains("[locate] \"Export\" was in the element list at capture time and has left the "
                              "screen; no pointer, no hint"));

    HeldSearch held;
    setup.search = held.body();
    setup.a11y_wait = std::chrono::milliseconds(20);
    // A search that ran out of time cannot show that the target is absent, so the road goes on to
    // OCR instead of reporting it gone.
    auto const timed_out = locate("Export");
    EXPECT_NE(timed_out.trace.final_decision.kind, Kind::gone);
    EXPECT_TRUE(timed_out.trace.ocr.ran);
    held.release();
    while (abandoned_a11y_searches() != 0)
        std::this_thread::yield();
}

// The text ends at x = 160, where the model box begins. A text match there for a textbox is taken
// as the caption beside the field; the hit is refused, but its candidate stays in the trace.
TEST_F(LocatorRoad, AStaticTextHitOutsideTheModelBoxIsItsLabel)
{
    add(frame, "Text", "Name", bounds(100, 100, 60, 20));
    request.target_role = "textbox";
    // Touching the model box along an edge counts as outside.
    request.ai_bbox = Rect { 160, 100, 200, 20 };
    auto const refused = locate("Name");
    EXPECT_EQ(refused.trace.final_decision,
              FinalDecision::rejected_uncorroborated(
                  "label beside the target: Text match outside the model's box for a textbox"));
    EXPECT_FALSE(refused.located);
    EXPECT_FALSE(refused.trace.final_bbox);
    EXPECT_EQ(refused.trace.a11y.candidates.size(), 1u);

    // Without trust in the model box there is nothing to call the text a label, and the same match
    // is accepted.
    request.trust_ai_bbox = false;
    EXPECT_EQ(locate("Name").trace.final_decision.kind, Kind::hit_a11y);
}

TEST_F(LocatorRoad, AdapterOutcomesInTheTrace)
{
    AdapterHit hit { "shape 3",
                     { { 0, 0, 10, 10 }, { 50, 0, 10, 10 } },
                     AdapterMatch { "Title", "PptShape", { 200, 200, 40, 40 }, 1.0f } };
    TestAdapter const adapter(hit);
    // The list holds bare pointers, so the adapter has to outlive each locate that uses it.
    std::vector<AppAdapter const*> const adapters { &adapter };
    setup.adapters = adapters;

    auto const found = locate("Title");
    EXPECT_EQ(found.trace.final_decision.kind, Kind::hit_adapter);
    EXPECT_EQ(*found.located, (LocatedElement { { 200, 200, 40, 40 }, "Title", "PptShape", 1.0f }));
    EXPECT_EQ(found.trace.adapter, (AdapterTrace { "testapp", true, "shape 3" }));
    EXPECT_EQ(found.trace.ambiguity_set, (AmbiguitySet { "testapp", hit.alternatives }));

    // Spans 190 to 250 both ways and so covers the adapter's match. The veto drops the match but
    // keeps the alternatives in the trace, and the search takes over.
    request.avoid = { { 190, 190, 60, 60 } };
    auto const vetoed = locate("Title");
    EXPECT_EQ(vetoed.trace.adapter,
              (AdapterTrace { "testapp", false, "shape 3 — vetoed: user rejected this spot" }));
    EXPECT_EQ(vetoed.trace.ambiguity_set, (AmbiguitySet { "testapp", hit.alternatives }));
    EXPECT_TRUE(vetoed.trace.a11y.ran);

    // An adapter's error is only noted in its trace. The road continues, in contrast to an error
    // from the search itself.
    TestAdapter const failing(std::unexpected(Error("no shape")));
    std::vector<AppAdapter const*> const failing_list { &failing };
    setup.adapters = failing_list;
    auto const failed = locate("Title");
    EXPECT_EQ(failed.trace.adapter, (AdapterTrace { "testapp", false, "error: no shape" }));
    EXPECT_TRUE(failed.trace.a11y.ran);
    EXPECT_TRUE(failed.trace.ocr.ran);
}

} // namespace
} // namespace korivane
