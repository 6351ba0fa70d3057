#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/rgba_frame.h"
#include "locator/ocr_lines.h"
#include "platform/ocr_engine.h"
#include "util/result.h"

namespace korivane {

// One recognised line or word. Its weight marks its kind, as the recogniser gives no real
// confidence: OCR_LINE_WEIGHT (1.0) for a whole line, OCR_WORD_WEIGHT (0.95) for one of its words.
using OcrItem = OcrEntry;

struct OcrOutput {
    // Line by line in reading order: the line's item first, then its words.
    std::vector<OcrItem> items;
    // The language tag of the recogniser that read the picture.
    std::string recognizer;
};

// Reads the text of an encoded picture (PNG, JPEG or BMP). With a target text in Chinese, Japanese
// or Korean script, a recogniser for that script reads it when one is installed. Blocking: call it
// from a worker thread. Boxes are in pixels of the decoded picture.
Result<OcrOutput> ocr_recognize(OcrEngine& engine, std::span<std::uint8_t const> image_bytes,
                                std::optional<std::string_view> target_text);
// The same for a picture already in memory.
Result<OcrOutput> ocr_recognize_frame(OcrEngine& engine, RgbaFrame const& picture,
                                      std::optional<std::string_view> target_text);

// The items of one recognised line: the line, then its words, where runs of CJK characters that
// the recogniser cut into single characters are joined back into one word.
std::vector<OcrItem> build_line_items(std::span<OcrWord const> words);

} // namespace korivane
