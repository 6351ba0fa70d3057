#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/geometry.h"
#include "locator/ocr_recognize.h"

namespace korivane {

// A box the user rejected, in pixels of the recognised picture. Its extent is signed, as it comes
// from arithmetic on other boxes; a negative one contains nothing.
struct AvoidBox {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct OcrMatchRequest {
    std::vector<AvoidBox> avoid {};
    // The wire name of the step's target role ("button", "link" ...).
    std::optional<std::string> role {};
    std::optional<std::string> nearby_text {};
    // The model's box for the target, mapped into picture pixels.
    std::optional<Rect> model_box {};
    std::uint32_t image_width = 0;
    std::uint32_t image_height = 0;
    // Items below this weight are left out; 0 or less means 0.5.
    float min_confidence = 0.5f;
};

// One item the matcher considered, for the locate trace.
struct OcrCandidateTrace {
    std::string text; // as recognised
    Rect bbox;
    float confidence = 0;
    std::string strategy;
    std::optional<float> score; // fuzzy tiers only
    bool selected = false;
    std::optional<std::string> reject_reason;

    bool operator==(OcrCandidateTrace const&) const = default;
};

struct OcrMatchResult {
    std::vector<OcrCandidateTrace> candidates;
    // The tier that chose the hit ("exact", "exact-folded", "substring", "fuzzy-t1", "fuzzy-t2",
    // "fuzzy-t3", each behind "nb-" when found only without the model's box).
    std::optional<std::string> strategy;
    // Points into the item list given to ocr_match_target, which must outlive the result.
    OcrItem const* hit = nullptr;
};

// Which recognised item is the step's target: exact matches first, then matches with the letters
// that OCR confuses folded together, then whole-word containment, then ever looser similarity.
OcrMatchResult ocr_match_target(std::string_view target_text, std::span<OcrItem const> items,
                                OcrMatchRequest const& request);

struct OcrIsolation {
    std::uint64_t line_len = 1;
    float isolation = 1.0f;
};

// How much of its recognised line a hit takes up: the target's length against the length of the
// line whose box holds the hit's centre (the target itself when no line does). A label alone on its
// line gives 1.0; a word inside a sentence much less.
OcrIsolation ocr_isolation(Rect const& hit_box, std::string_view target_text, std::span<OcrItem const> items);

// The similarity of two texts, 2 x (longest common subsequence) / (sum of lengths), in characters.
float lcs_similarity(std::string_view a, std::string_view b);
// The text with the characters that OCR confuses on screens made equal: "0" reads as "o"; "1", "i"
// and "|" read as "l". Meant for lower-cased text.
std::string fold_ocr_confusables(std::string_view text);
// The text without the non-alphanumeric characters at both ends.
std::string strip_alnum_edges(std::string_view text);

} // namespace korivane
