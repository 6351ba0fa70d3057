/*
 * Turns a LocateTrace into compact JSON and a FinalDecision into its wire and debug names. Each
 * struct of the trace has a json_record overload, chosen by its Tag, that pairs keys with member
 * pointers; the outer record reaches the nested ones through its fields. Box arrays, the template
 * position and the decision have writers of their own because their JSON shape differs from the
 * struct's. The names of the decision kinds come from one table indexed by the enum's value, which
 * both the JSON and the debug text read.
 */
#include "locator/locate_trace.h"

#include <array>

#include "gfx/rect_json.h"
#include "util/json/format.h"
#include "util/json/json.h"

namespace korivane {

namespace {

// The trace is only ever written; these readers exist because a record's field carries both ways.
template<class M>
Result<void> not_read(json::Source& source, M&)
{
    // An attempt to read ends in the source's error, and the target value is left untouched.
    return std::unexpected(source.fail("the locate trace is written, never read"));
}

// The third and fourth numbers are extents, not the right and bottom edges: a box at x -5, y 10,
// 20 wide and 30 high becomes [-5,10,20,30]. Positions are written signed because they can be
// negative.
void write_box_array(json::Writer& writer, Rect const& box)
{
    writer.begin_array();
    writer.integer(box.x);
    writer.integer(box.y);
    writer.unsigned_integer(box.width);
    writer.unsigned_integer(box.height);
    writer.end_array();
}

// Fields that pass this are written as arrays. The trace's ai_bbox and final_bbox do not pass it
// and so keep the ordinary JSON form of a Rect.
constexpr auto BOX_ARRAY = json::custom<Rect>(&write_box_array, &not_read<Rect>);

void write_position(json::Writer& writer, std::optional<TemplatePosition> const& position)
{
    // The key has already been written when a field's writer runs, so an absent position still has
    // to produce a value.
    if (!position) {
        writer.null();
        return;
    }
    writer.begin_array();
    writer.integer(position->x);
    writer.integer(position->y);
    writer.end_array();
}

// Writes an object that starts with the kind and, for the three kinds that carry a text, adds that
// text under a key named after its meaning. An error gives {"kind":"error","message":"..."}, a
// miss just {"kind":"miss"}.
void write_decision(json::Writer& writer, FinalDecision const& decision)
{
    writer.begin_object();
    writer.key("kind");
    writer.string(to_wire(decision.kind));
    // A new kind that carries a text needs a case here and in format_final_decision; without one
    // its text is dropped from both outputs.
    switch (decision.kind) {
    case FinalDecision::Kind::rejected_by_hit_test:
        writer.key("leaf_class");
        writer.string(decision.text);
        break;
    case FinalDecision::Kind::rejected_uncorroborated:
        writer.key("detail");
        writer.string(decision.text);
        break;
    case FinalDecision::Kind::error:
        writer.key("message");
        writer.string(decision.text);
        break;
    default:
        break;
    }
    writer.end_object();
}

} // namespace

// As in the records below, the key is a string of its own, so renaming a member leaves the JSON as
// it was, while moving a field moves its key in the output.
constexpr auto json_record(json::Tag<AdapterTrace>)
{
    return json::record("AdapterTrace", json::field("name", &AdapterTrace::name),
                        json::field("hit", &AdapterTrace::hit), json::field("detail", &AdapterTrace::detail));
}

constexpr auto json_record(json::Tag<SelectionTrace>)
{
    return json::record("SelectionTrace", json::field("id", &SelectionTrace::id),
                        json::field("snapshot_len", &SelectionTrace::snapshot_len),
                        json::field("snapshot_name", &SelectionTrace::snapshot_name),
                        json::field("verified", &SelectionTrace::verified),
                        json::field("detail", &SelectionTrace::detail));
}

// Passes BOX_ARRAY for the box, as the OCR candidates do, so that both candidate lists show boxes
// in the same form.
constexpr auto json_record(json::Tag<A11yCandidateTrace>)
{
    using C = A11yCandidateTrace;
    return json::record("A11yCandidateTrace", json::field("name", &C::name), json::field("role", &C::role),
                        json::field("bbox", &C::bbox, BOX_ARRAY), json::field("selected", &C::selected),
                        json::field("reject_reason", &C::reject_reason));
}

constexpr auto json_record(json::Tag<BboxProbeTrace>)
{
    using B = BboxProbeTrace;
    return json::record("BboxProbeTrace", json::field("attempted", &B::attempted),
                        json::field("resolved_role", &B::resolved_role),
                        json::field("resolved_name", &B::resolved_name),
                        json::field("accepted", &B::accepted), json::field("detail", &B::detail));
}

constexpr auto json_record(json::Tag<A11yTrace>)
{
    using A = A11yTrace;
    // Of the optional members in these records, skipped is the one described with
    // left_out_when_absent; the others are plain fields. A reader of the log must accept a record
    // without that key.
    return json::record("A11yTrace", json::field("ran", &A::ran), json::field("regex_used", &A::regex_used),
                        json::field("search_roots_count", &A::search_roots_count),
                        json::field("candidates", &A::candidates), json::field("timed_out", &A::timed_out),
                        json::field("retried", &A::retried), json::field("framework", &A::framework),
                        json::field("cached", &A::cached), json::field("pane_fallback", &A::pane_fallback),
                        json::field("element_count", &A::element_count),
                        json::field("bbox_probe", &A::bbox_probe), json::field("elapsed_ms", &A::elapsed_ms),
                        json::left_out_when_absent("skipped", &A::skipped));
}

constexpr auto json_record(json::Tag<OcrCandidateTrace>)
{
    using C = OcrCandidateTrace;
    return json::record("OcrCandidateTrace", json::field("text", &C::text),
                        json::field("bbox", &C::bbox, BOX_ARRAY), json::field("confidence", &C::confidence),
                        json::field("strategy", &C::strategy), json::field("score", &C::score),
                        json::field("selected", &C::selected),
                        json::field("reject_reason", &C::reject_reason));
}

constexpr auto json_record(json::Tag<CorroborationTrace>)
{
    using C = CorroborationTrace;
    return json::record(
        "CorroborationTrace", json::field("uia_control_type", &C::uia_control_type),
        json::field("uia_interactive", &C::uia_interactive), json::field("isolation", &C::isolation),
        json::field("isolation_line_len", &C::isolation_line_len),
        json::field("isolation_ok", &C::isolation_ok), json::field("near_anchor", &C::near_anchor),
        json::field("near_ai_bbox", &C::near_ai_bbox), json::field("bbox_decisive", &C::bbox_decisive),
        json::field("ai_bbox_disagrees", &C::ai_bbox_disagrees), json::field("accepted", &C::accepted),
        json::field("snapped_to_uia", &C::snapped_to_uia));
}

constexpr auto json_record(json::Tag<OcrTrace>)
{
    using O = OcrTrace;
    // The candidates and the corroboration are written through their own records above, so a
    // change to those changes this object too.
    return json::record(
        "OcrTrace", json::field("ran", &O::ran), json::field("recognizer", &O::recognizer),
        json::field("line_count", &O::line_count), json::field("word_count", &O::word_count),
        json::field("sample_texts", &O::sample_texts), json::field("strategy_used", &O::strategy_used),
        json::field("tier_reached", &O::tier_reached), json::field("candidates", &O::candidates),
        json::field("corroboration", &O::corroboration), json::field("freshness", &O::freshness),
        json::field("region_ocr_attempted", &O::region_ocr_attempted),
        json::field("elapsed_ms", &O::elapsed_ms));
}

constexpr auto json_record(json::Tag<TemplateTrace>)
{
    using T = TemplateTrace;
    // The custom pair is built for the whole optional, not for the position inside it, which is
    // why write_position has to handle the absent case itself.
    return json::record("TemplateTrace", json::field("templates_tried", &T::templates_tried),
                        json::field("best_icon", &T::best_icon), json::field("best_score", &T::best_score),
                        json::field("best_scale", &T::best_scale),
                        json::field("best_pos", &T::best_pos,
                                    json::custom<std::optional<TemplatePosition>>(
                                        &write_position, &not_read<std::optional<TemplatePosition>>)),
                        json::field("scale_prior", &T::scale_prior), json::field("accepted", &T::accepted));
}

constexpr auto json_record(json::Tag<AmbiguitySet>)
{
    return json::record("AmbiguitySet", json::field("source", &AmbiguitySet::source),
                        json::field("boxes", &AmbiguitySet::boxes));
}

// The root record. The member template_trace appears under the key "template", a word C++ reserves
// and so cannot use as a member name. The decision goes through write_decision, which folds its
// kind and text into one object.
constexpr auto json_record(json::Tag<LocateTrace>)
{
    using L = LocateTrace;
    return json::record(
        "LocateTrace", json::field("timestamp_ms", &L::timestamp_ms),
        json::field("request_id", &L::request_id), json::field("local_retry", &L::local_retry),
        json::field("target_text", &L::target_text), json::field("target_role", &L::target_role),
        json::field("nearby_text", &L::nearby_text), json::field("ai_bbox", &L::ai_bbox),
        json::field("adapter", &L::adapter), json::field("selection", &L::selection),
        json::field("a11y", &L::a11y), json::field("ocr", &L::ocr),
        json::field("template", &L::template_trace),
        json::field("final_decision", &L::final_decision,
                    json::custom<FinalDecision>(&write_decision, &not_read<FinalDecision>)),
        json::field("final_bbox", &L::final_bbox), json::field("ambiguity_set", &L::ambiguity_set),
        json::field("elapsed_ms", &L::elapsed_ms), json::field("model", &L::model),
        json::field("provider", &L::provider), json::field("app_name", &L::app_name),
        json::field("input_tokens", &L::input_tokens), json::field("output_tokens", &L::output_tokens),
        json::field("ai_elapsed_ms", &L::ai_elapsed_ms), json::field("ai_ttft_ms", &L::ai_ttft_ms));
}

namespace {

// The two spellings of a decision kind: wire goes into the JSON, debug starts the text made by
// format_final_decision.
struct KindNames {
    FinalDecision::Kind kind;
    std::string_view wire;
    std::string_view debug;
};

// The rows must stand in the order of the enum, because names_of uses the kind's value as the
// index: hit_a11y has the value 3 and so reads the fourth row. A kind inserted in the enum needs a
// row at the same place and a larger array size.
constexpr std::array<KindNames, 10> KIND_NAMES { {
    { FinalDecision::Kind::miss, "miss", "Miss" },
    { FinalDecision::Kind::hit_adapter, "hit_adapter", "HitAdapter" },
    { FinalDecision::Kind::hit_selection, "hit_selection", "HitSelection" },
    { FinalDecision::Kind::hit_a11y, "hit_a11y", "HitA11y" },
    { FinalDecision::Kind::hit_ocr, "hit_ocr", "HitOcr" },
    { FinalDecision::Kind::hit_template, "hit_template", "HitTemplate" },
    { FinalDecision::Kind::rejected_by_hit_test, "rejected_by_hit_test", "RejectedByHitTest" },
    { FinalDecision::Kind::rejected_uncorroborated, "rejected_uncorroborated", "RejectedUncorroborated" },
    { FinalDecision::Kind::gone, "gone", "Gone" },
    { FinalDecision::Kind::error, "error", "Error" },
} };

KindNames const& names_of(FinalDecision::Kind kind)
{
    // There is no range check: the value must be one of the named kinds.
    return KIND_NAMES[static_cast<std::size_t>(kind)];
}

} // namespace

// The five hit kinds are listed by name, so a new hit kind counts as no hit until it is added
// here. LocateResult ties the presence of its located element to this answer.
bool FinalDecision::is_hit() const
{
    switch (kind) {
    case Kind::hit_adapter:
    case Kind::hit_selection:
    case Kind::hit_a11y:
    case Kind::hit_ocr:
    case Kind::hit_template:
        return true;
    default:
        return false;
    }
}

std::string_view to_wire(FinalDecision::Kind kind)
{
    return names_of(kind).wire;
}

// Kinds without a text return their bare name from the default case, so the last line runs only
// when a field name has been chosen. An error then reads Error { message: "..." }.
std::string format_final_decision(FinalDecision const& decision)
{
    std::string text(names_of(decision.kind).debug);
    std::string_view field;
    switch (decision.kind) {
    case FinalDecision::Kind::rejected_by_hit_test:
        field = "leaf_class";
        break;
    case FinalDecision::Kind::rejected_uncorroborated:
        field = "detail";
        break;
    case FinalDecision::Kind::error:
        field = "message";
        break;
    default:
        return text;
    }
    // Doubled braces are how fmt writes a literal brace. The quotes around the text come from
    // quoted_for_message, not from this pattern.
    return fmt::format("{} {{ {}: {} }}", text, field, json::quoted_for_message(decision.text));
}

void serialize_locate_trace(std::string& out, LocateTrace const& trace)
{
    // Appending leaves what the string already holds in place, so a caller can build a longer text
    // around the trace.
    json::append_compact(out, trace);
}

void write_locate_trace(json::Writer& writer, LocateTrace const& trace)
{
    // Uses the same record as the string versions, so an embedded trace has the same keys in the
    // same order.
    json::write(writer, trace);
}

std::string serialize_locate_trace(LocateTrace const& trace)
{
    return json::to_compact(trace);
}

std::string serialize_a11y_trace(A11yTrace const& trace)
{
    // The record is the one used for the "a11y" value of a full trace, so both outputs change
    // together.
    return json::to_compact(trace);
}

} // namespace korivane
