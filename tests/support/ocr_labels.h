#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "gfx/geometry.h"
#include "platform/ocr_engine.h"

// Labels read by eye from real captures, kept in the shared fixtures folder beside the clone and
// read in place, and the check of whether a recognition found them.
namespace korivane::test {

struct OcrLabel {
    std::string text;
    std::string kind; // "label", "grey" (insensitive), "inverted" (on a selection), "term"
    Rect box;
};

// The folder of the hand-read labels and their pictures.
std::filesystem::path ocr_labels_dir();
// One labels file: text, kind, left, top, right, bottom per tab-separated line. Empty when the
// file cannot be read.
std::vector<OcrLabel> read_ocr_labels(std::filesystem::path const& path);

// A label is found when a recognised word or line holds its text (case and punctuation ignored)
// and that word's or line's box overlaps the label's box.
bool label_found(OcrLabel const& label, std::vector<OcrLine> const& lines);
// The labels not found, in the file's order.
std::vector<OcrLabel> missed_labels(std::vector<OcrLabel> const& labels, std::vector<OcrLine> const& lines);

} // namespace korivane::test
