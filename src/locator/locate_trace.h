#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/geometry.h"
#include "locator/bbox_probe_trace.h"
#include "locator/ocr_match.h"
#include "util/json/writer.h"

// The record of one locate: what each tier tried, what it saw and why it stopped. It is the
// locator's only explanation of a result, returned with it, stored as one line of the locate log
// and shown to the panel. Plain values: every tier writes only its own part.
namespace korivane {

struct AdapterTrace {
    std::string name;
    bool hit = false;
    std::string detail;

    bool operator==(AdapterTrace const&) const = default;
};

struct SelectionTrace {
    std::uint32_t id = 0;
    std::uint64_t snapshot_len = 0;
    std::optional<std::string> snapshot_name;
    bool verified = false;
    std::string detail;

    bool operator==(SelectionTrace const&) const = default;
};

// One accessibility candidate; its box is written as [x, y, width, height].
struct A11yCandidateTrace {
    std::string name;
    std::string role;
    Rect bbox;
    bool selected = false;
    std::optional<std::string> reject_reason;

    bool operator==(A11yCandidateTrace const&) const = default;
};

struct A11yTrace {
    bool ran = false;
    std::string regex_used;
    std::uint64_t search_roots_count = 0;
    std::vector<A11yCandidateTrace> candidates;
    bool timed_out = false;
    bool retried = false;
    std::optional<std::string> framework;
    bool cached = false;
    bool pane_fallback = false;
    std::optional<std::uint64_t> element_count;
    std::optional<BboxProbeTrace> bbox_probe;
    std::uint32_t elapsed_ms = 0;
    // Why no search ran in this locate (`ran` stays false); left out of the record when one ran.
    std::optional<std::string> skipped;

    bool operator==(A11yTrace const&) const = default;
};

struct CorroborationTrace {
    std::optional<std::string> uia_control_type;
    bool uia_interactive = false;
    float isolation = 0;
    std::uint64_t isolation_line_len = 0;
    bool isolation_ok = false;
    bool near_anchor = false;
    bool near_ai_bbox = false;
    bool bbox_decisive = false;
    bool ai_bbox_disagrees = false;
    bool accepted = false;
    bool snapped_to_uia = false;

    bool operator==(CorroborationTrace const&) const = default;
};

// The candidates' boxes are in pixels of the recognised picture, written as box arrays.
struct OcrTrace {
    bool ran = false;
    std::optional<std::string> recognizer;
    std::uint64_t line_count = 0;
    std::uint64_t word_count = 0;
    std::vector<std::string> sample_texts;
    std::optional<std::string> strategy_used;
    std::uint8_t tier_reached = 0;
    std::vector<OcrCandidateTrace> candidates;
    std::optional<CorroborationTrace> corroboration;
    std::optional<std::string> freshness;
    bool region_ocr_attempted = false;
    std::uint32_t elapsed_ms = 0;

    bool operator==(OcrTrace const&) const = default;
};

struct TemplatePosition {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(TemplatePosition const&) const = default;
};

struct TemplateTrace {
    std::uint64_t templates_tried = 0;
    std::optional<std::string> best_icon;
    float best_score = 0;
    float best_scale = 0;
    // Written as [x, y], in pixels of the recognised picture.
    std::optional<TemplatePosition> best_pos;
    float scale_prior = 0;
    bool accepted = false;

    bool operator==(TemplateTrace const&) const = default;
};

struct AmbiguitySet {
    std::string source;
    std::vector<Rect> boxes;

    bool operator==(AmbiguitySet const&) const = default;
};

// How a locate ended. Three kinds carry a text: the leaf class of a rejection by the hit test, the
// detail of an uncorroborated rejection, and the message of an error.
struct FinalDecision {
    enum class Kind {
        miss,
        hit_adapter,
        hit_selection,
        hit_a11y,
        hit_ocr,
        hit_template,
        rejected_by_hit_test,
        rejected_uncorroborated,
        gone,
        error,
    };

    Kind kind = Kind::miss;
    // leaf_class, detail or message, by kind; empty for the others.
    std::string text;

    static FinalDecision rejected_by_hit_test(std::string leaf_class)
    {
        return { Kind::rejected_by_hit_test, std::move(leaf_class) };
    }
    static FinalDecision rejected_uncorroborated(std::string detail)
    {
        return { Kind::rejected_uncorroborated, std::move(detail) };
    }
    static FinalDecision failed(std::string message) { return { Kind::error, std::move(message) }; }

    bool is_hit() const;

    bool operator==(FinalDecision const&) const = default;
};

std::string_view to_wire(FinalDecision::Kind kind);

// The decision's debug text, as kept with each recorded step: "HitA11y",
// "RejectedByHitTest { leaf_class: \"msctls_statusbar32\" }".
std::string format_final_decision(FinalDecision const& decision);

struct LocateTrace {
    std::uint64_t timestamp_ms = 0;
    std::optional<std::string> request_id;
    bool local_retry = false;
    std::string target_text;
    std::optional<std::string> target_role;
    std::optional<std::string> nearby_text;
    std::optional<Rect> ai_bbox;
    std::optional<AdapterTrace> adapter;
    std::optional<SelectionTrace> selection;
    A11yTrace a11y;
    OcrTrace ocr;
    std::optional<TemplateTrace> template_trace; // written as "template"
    FinalDecision final_decision;
    std::optional<Rect> final_bbox;
    std::optional<AmbiguitySet> ambiguity_set;
    std::uint32_t elapsed_ms = 0;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> app_name;
    std::optional<std::uint64_t> input_tokens;
    std::optional<std::uint64_t> output_tokens;
    std::optional<std::uint32_t> ai_elapsed_ms;
    std::optional<std::uint32_t> ai_ttft_ms;

    bool operator==(LocateTrace const&) const = default;
};

// Appends the trace as compact JSON, keys in their fixed order, no key ever left out; a float that
// is not finite is written as null.
void serialize_locate_trace(std::string& out, LocateTrace const& trace);
// The same, as events of a writer, for records that carry a trace inside them.
void write_locate_trace(json::Writer& writer, LocateTrace const& trace);
std::string serialize_locate_trace(LocateTrace const& trace);

// The accessibility part alone, as the probe command and the tests show it.
std::string serialize_a11y_trace(A11yTrace const& trace);

} // namespace korivane
