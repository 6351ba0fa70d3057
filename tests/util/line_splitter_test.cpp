#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "util/line_splitter.h"

namespace korivane {
namespace {

struct Split {
    std::vector<std::string> lines;
    std::string rest;
};

// Feeds the text in pieces of `piece_size` bytes, taking every whole line after each piece, as the
// stream readers do.
Split split_in_pieces(LineSplitter::LineEnds ends, std::string_view text, std::size_t piece_size)
{
    LineSplitter splitter(ends);
    Split split;
    for (std::size_t at = 0; at < text.size(); at += piece_size) {
        splitter.feed(text.substr(at, piece_size));
        while (auto line = splitter.next_line())
            split.lines.push_back(std::move(*line));
    }
    split.rest = splitter.rest();
    return split;
}

// However the bytes are cut into pieces, down to one byte at a time, the same lines come out: a
// "\r\n" split across two pieces is still one line end, and a line found in the middle of an
// earlier piece is not found twice.
TEST(LineSplitter, LinesDoNotDependOnHowTheBytesArrive)
{
    using Ends = LineSplitter::LineEnds;
    struct Case {
        Ends ends;
        std::string text;
        std::vector<std::string> lines;
        std::string rest;
    };
    std::string const long_line(5000, 'x');
    for (auto const& c : std::vector<Case> {
             { Ends::line_feed, "a\nb\r\n\nc", { "a", "b\r", "" }, "c" },
             { Ends::line_feed, "no end yet\r", {}, "no end yet\r" },
             { Ends::line_feed, "caf\xC3\xA9\n\xE2\x80\x94", { "caf\xC3\xA9" }, "\xE2\x80\x94" },
             { Ends::any_newline, "a\rb\r\nc\n\rd\r\r\ne", { "a", "b", "c", "", "d", "" }, "e" },
             { Ends::any_newline, "x\r\n\r\ny\r", { "x", "", "y" }, "" },
             { Ends::any_newline, "data: 1\r\n\n", { "data: 1", "" }, "" },
             { Ends::line_feed, long_line + "\n" + long_line + "\nz", { long_line, long_line }, "z" },
             { Ends::any_newline, long_line + "\r" + long_line, { long_line }, long_line },
         }) {
        for (std::size_t piece_size : { 1, 2, 3, 16, 4096, 1 << 20 }) {
            auto const split = split_in_pieces(c.ends, c.text, piece_size);
            EXPECT_EQ(split.lines, c.lines) << c.text.substr(0, 20) << " in pieces of " << piece_size;
            EXPECT_EQ(split.rest, c.rest) << c.text.substr(0, 20) << " in pieces of " << piece_size;
        }
    }
}

// A "\r" that ended the last line swallows a "\n" that arrives only with a later piece, after the
// reader has already been told there is no further line.
TEST(LineSplitter, LineFeedAfterACarriageReturnInALaterPieceIsPartOfTheLineEnd)
{
    LineSplitter splitter(LineSplitter::LineEnds::any_newline);
    splitter.feed("one\r");
    EXPECT_EQ(splitter.next_line(), "one");
    EXPECT_EQ(splitter.next_line(), std::nullopt);
    EXPECT_EQ(splitter.next_line(), std::nullopt);
    splitter.feed("\ntwo");
    EXPECT_EQ(splitter.next_line(), std::nullopt);
    EXPECT_EQ(splitter.rest(), "two");
    splitter.feed("\n");
    EXPECT_EQ(splitter.next_line(), "two");
    EXPECT_EQ(splitter.rest(), "");
}

} // namespace
} // namespace korivane
