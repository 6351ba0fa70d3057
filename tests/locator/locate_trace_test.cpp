/*
 * Pins the JSON text that a locate trace serializes to, as well as the debug text of its final
 * decision. Each test fills in a LocateTrace, passes it to serialize_locate_trace and compares
 * either the whole string or telling fragments of it. The two string constants hold the defaults
 * of the accessibility and OCR tiers, which are written out even when those tiers did not run.
 */
#include <limits>

#include <gtest/gtest.h>

#include "locator/locate_trace.h"

namespace korivane {
namespace {

// A tier that did not run is still a full object with ran false, whereas the selection and
// template records are null. A field added or moved in the serializer has to be added or moved
// here too.
std::string const DEFAULT_A11Y =
    R"({"ran":false,"regex_used":"","search_roots_count":0,"candidates":[],"timed_out":false,)"
    R"("retried":false,"framework":null,"cached":false,"pane_fallback":false,"element_count":null,)"
    R"("bbox_probe":null,"elapsed_ms":0})";
std::string const DEFAULT_OCR =
    R"({"ran":false,"recognizer":null,"line_count":0,"word_count":0,"sample_texts":[],)"
    R"("strategy_used":null,"tier_reached":0,"candidates":[],"corroboration":null,"freshness":null,)"
    R"("region_ocr_attempted":false,"elapsed_ms":0})";

TEST(LocateTrace, AnAdapterHitLeavesTheOtherTiersAtTheirDefaults)
{
    LocateTrace trace;
    trace.timestamp_ms = 1'700'000'000'123;
    trace.target_text = "Bold";
    trace.target_role = "button";
    trace.adapter = AdapterTrace { "word", true, "found" };
    trace.final_decision = { FinalDecision::Kind::hit_adapter, "" };
    trace.final_bbox = Rect { -10, 20, 30, 40 };
    trace.elapsed_ms = 12;

    // The whole string is compared, so this check fixes the field order from timestamp_ms to
    // ai_ttft_ms. final_bbox is an object with named members, while the boxes of candidates are
    // arrays of four numbers.
    EXPECT_EQ(
        serialize_locate_trace(trace),
        R"({"timestamp_ms":1700000000123,"request_id":null,"local_retry":false,"target_text":"Bold",)"
        R"("target_role":"button","nearby_text":null,"ai_bbox":null,)"
        R"("adapter":{"name":"word","hit":true,"detail":"found"},"selection":null,"a11y":)" +
            DEFAULT_A11Y + R"(,"ocr":)" + DEFAULT_OCR +
            R"(,"template":null,"final_decision":{"kind":"hit_adapter"},)"
            R"("final_bbox":{"x":-10,"y":20,"width":30,"height":40},"ambiguity_set":null,"elapsed_ms":12,)"
            R"("model":null,"provider":null,"app_name":null,"input_tokens":null,"output_tokens":null,)"
            R"("ai_elapsed_ms":null,"ai_ttft_ms":null})");
}

TEST(LocateTrace, ATimedOutSearchAndTheCallersFields)
{
    LocateTrace trace;
    // Holds two quotes and one backslash; each must be escaped, so the backslash comes out
    // doubled.
    trace.target_text = "Say \"hi\" \\ now";
    trace.a11y.ran = true;
    trace.a11y.timed_out = true;
    trace.final_decision = FinalDecision::rejected_by_hit_test("msctls_statusbar32");
    trace.request_id = "r-1";
    trace.local_retry = true;
    trace.ambiguity_set = AmbiguitySet { "excel", { Rect { 1, 2, 3, 4 }, Rect { 5, 6, 7, 8 } } };
    trace.input_tokens = 1200;
    trace.ai_ttft_ms = 340;

    auto const json = serialize_locate_trace(trace);
    // Start and end of the text are anchored, which also catches a field slipped in before or
    // after. The timestamp was left unset and reads 0.
    EXPECT_TRUE(json.starts_with(R"({"timestamp_ms":0,"request_id":"r-1","local_retry":true,)"
                                 R"("target_text":"Say \"hi\" \\ now",)"))
        << json;
    EXPECT_NE(json.find(R"("a11y":{"ran":true,"regex_used":"","search_roots_count":0,"candidates":[],)"
                        R"("timed_out":true,"retried":false,"framework":null,)"),
              std::string::npos)
        << json;
    EXPECT_NE(
        json.find(R"("final_decision":{"kind":"rejected_by_hit_test","leaf_class":"msctls_statusbar32"})"),
        std::string::npos);
    EXPECT_NE(json.find(R"("ambiguity_set":{"source":"excel","boxes":[{"x":1,"y":2,"width":3,"height":4},)"
                        R"({"x":5,"y":6,"width":7,"height":8}]})"),
              std::string::npos);
    EXPECT_TRUE(
        json.ends_with(R"("input_tokens":1200,"output_tokens":null,"ai_elapsed_ms":null,"ai_ttft_ms":340})"))
        << json;
}

TEST(LocateTrace, TierRecordsUseBoxArraysAndWriteNonFiniteFloatsAsNull)
{
    LocateTrace trace;
    trace.a11y.candidates.push_back({ "Save", "Button", Rect { -5, 6, 70, 20 }, false, "ranked lower" });
    trace.a11y.bbox_probe = BboxProbeTrace { true, "Button", std::nullopt, false, "no element" };
    trace.a11y.element_count = 42;
    // 0.9f has to print as 0.9; widened to double and printed as such it would read
    // 0.8999999761581421. NaN is no JSON number and becomes null, the same text as a missing
    // score.
    trace.ocr.candidates.push_back({ "Save", Rect { 1, 2, 3, 4 }, 0.9f, "fuzzy-t1",
                                     std::numeric_limits<float>::quiet_NaN(), true, std::nullopt });
    trace.ocr.corroboration = CorroborationTrace {};
    // Infinity has no JSON form either. Once set, a default corroboration is written as an object
    // and no longer as null.
    trace.ocr.corroboration->isolation = std::numeric_limits<float>::infinity();
    // These floats are sums of powers of two, so their short decimal text is exact.
    trace.template_trace =
        TemplateTrace { 3, "gear", 0.8125f, 1.25f, TemplatePosition { 7, -8 }, 1.5f, true };

    auto const json = serialize_locate_trace(trace);
    EXPECT_NE(
        json.find(R"("candidates":[{"name":"Save","role":"Button","bbox":[-5,6,70,20],"selected":false,)"
                  R"("reject_reason":"ranked lower"}])"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("element_count":42,"bbox_probe":{"attempted":true,"resolved_role":"Button",)"
                        R"("resolved_name":null,"accepted":false,"detail":"no element"},)"),
              std::string::npos)
        << json;
    EXPECT_NE(
        json.find(R"({"text":"Save","bbox":[1,2,3,4],"confidence":0.9,"strategy":"fuzzy-t1","score":null,)"
                  R"("selected":true,"reject_reason":null})"),
        std::string::npos)
        << json;
    EXPECT_NE(
        json.find(R"("corroboration":{"uia_control_type":null,"uia_interactive":false,"isolation":null,)"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("template":{"templates_tried":3,"best_icon":"gear","best_score":0.8125,)"
                        R"("best_scale":1.25,"best_pos":[7,-8],"scale_prior":1.5,"accepted":true})"),
              std::string::npos)
        << json;

    // Without a best icon the icon and position are null, while -1.0, 0.0 and 1.0 must keep their
    // decimal point.
    trace.template_trace = TemplateTrace { 2, std::nullopt, -1.0f, 0.0f, std::nullopt, 1.0f, false };
    EXPECT_NE(serialize_locate_trace(trace).find(
                  R"("template":{"templates_tried":2,"best_icon":null,"best_score":-1.0,"best_scale":0.0,)"
                  R"("best_pos":null,"scale_prior":1.0,"accepted":false})"),
              std::string::npos);
}

TEST(LocateTrace, DecisionsHaveTheirWireKindAndDebugText)
{
    using K = FinalDecision::Kind;
    // Ties a decision to its JSON object, its debug text and whether it counts as a hit. The five
    // hit_ kinds do; miss, gone, both rejections and the error do not.
    struct Case {
        FinalDecision decision;
        std::string json_fragment;
        std::string debug;
        bool hit;
    };
    // The carried text changes its key with the kind: leaf_class, detail or message. The rows with
    // a quote and a newline make sure that both outputs escape them.
    for (auto const& c : std::vector<Case> {
             { { K::miss, "" }, R"({"kind":"miss"})", "Miss", false },
             { { K::hit_adapter, "" }, R"({"kind":"hit_adapter"})", "HitAdapter", true },
             { { K::hit_selection, "" }, R"({"kind":"hit_selection"})", "HitSelection", true },
             { { K::hit_a11y, "" }, R"({"kind":"hit_a11y"})", "HitA11y", true },
             { { K::hit_ocr, "" }, R"({"kind":"hit_ocr"})", "HitOcr", true },
             { { K::hit_template, "" }, R"({"kind":"hit_template"})", "HitTemplate", true },
             { FinalDecision::rejected_by_hit_test("Status\"bar"),
               R"({"kind":"rejected_by_hit_test","leaf_class":"Status\"bar"})",
               R"(RejectedByHitTest { leaf_class: "Status\"bar" })", false },
             { FinalDecision::rejected_uncorroborated("far\nfrom"),
               R"({"kind":"rejected_uncorroborated","detail":"far\nfrom"})",
               R"(RejectedUncorroborated { detail: "far\nfrom" })", false },
             { { K::gone, "" }, R"({"kind":"gone"})", "Gone", false },
             { FinalDecision::failed("UIAutomation init: no bus"),
               R"({"kind":"error","message":"UIAutomation init: no bus"})",
               R"(Error { message: "UIAutomation init: no bus" })", false },
         }) {
        LocateTrace trace;
        trace.final_decision = c.decision;
        // The fragment includes its closing brace, so an extra member in the object makes the
        // search fail; the comma requires another field to follow.
        EXPECT_NE(serialize_locate_trace(trace).find(R"("final_decision":)" + c.json_fragment + ","),
                  std::string::npos)
            << c.debug;
        EXPECT_EQ(format_final_decision(c.decision), c.debug);
        EXPECT_EQ(c.decision.is_hit(), c.hit) << c.debug;
    }
}

} // namespace
} // namespace korivane
