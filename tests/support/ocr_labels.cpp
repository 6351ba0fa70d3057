/*
 * Turns a tab-separated file of hand-read labels into records and finds which of them a
 * recognition result lacks. Text on both sides is first reduced to lower-case letters, digits,
 * non-ASCII bytes and single blanks, then compared as a substring, and the boxes must overlap too.
 * Each line is tried word by word before its joined text, so a label of one word or of several can
 * match.
 */
#include "support/ocr_labels.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

namespace korivane::test {

namespace {

// Lower-case ASCII letters, digits and any non-ASCII character; other ASCII characters dropped,
// white space kept as single blanks between runs.
std::string normalised(std::string const& text)
{
    // For " File - Open " the result is "file open": the first blank has nothing before it, the
    // dash goes, the blank after it would be a second one, and the last is trimmed.
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x80 || std::isalnum(c)) {
            out += static_cast<char>(std::tolower(c));
        } else if (std::isspace(c) && !out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

bool holds(std::string const& read, Rect const& read_box, OcrLabel const& label)
{
    // An empty text is a substring of every string, so a label that reduces to nothing must never
    // match.
    auto const wanted = normalised(label.text);
    return !wanted.empty() && normalised(read).find(wanted) != std::string::npos &&
           overlaps(read_box, label.box);
}

} // namespace

std::filesystem::path ocr_labels_dir()
{
    return KORIVANE_OCR_LABELS_DIR;
}

std::vector<OcrLabel> read_ocr_labels(std::filesystem::path const& path)
{
    std::vector<OcrLabel> labels;
    std::ifstream in(path);
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream fields(row);
        OcrLabel label;
        std::string left, top, right, bottom;
        // A row with fewer than six fields is skipped; std::stoll below throws if an edge does not
        // begin with a number.
        if (!std::getline(fields, label.text, '\t') || !std::getline(fields, label.kind, '\t') ||
            !std::getline(fields, left, '\t') || !std::getline(fields, top, '\t') ||
            !std::getline(fields, right, '\t') || !std::getline(fields, bottom))
            continue;
        label.box =
            rect_from_edges({ std::stoll(left), std::stoll(top), std::stoll(right), std::stoll(bottom) });
        labels.push_back(std::move(label));
    }
    return labels;
}

bool label_found(OcrLabel const& label, std::vector<OcrLine> const& lines)
{
    for (auto const& line : lines) {
        std::string text;
        std::optional<Edges> span;
        for (auto const& word : line.words) {
            if (holds(word.text, word.box, label))
                return true;
            if (!text.empty())
                text += ' ';
            text += word.text;
            auto const e = edges_of(word.box);
            // Grows the span to the union: words from 10 to 40 and from 50 to 90 give one from 10
            // to 90.
            span = span ? Edges { std::min(span->left, e.left), std::min(span->top, e.top),
                                  std::max(span->right, e.right), std::max(span->bottom, e.bottom) }
                        : e;
        }
        if (span && holds(text, rect_from_edges(*span), label))
            return true;
    }
    return false;
}

std::vector<OcrLabel> missed_labels(std::vector<OcrLabel> const& labels, std::vector<OcrLine> const& lines)
{
    std::vector<OcrLabel> missed;
    std::copy_if(labels.begin(), labels.end(), std::back_inserter(missed),
                 [&](OcrLabel const& label) { return !label_found(label, lines); });
    return missed;
}

} // namespace korivane::test
