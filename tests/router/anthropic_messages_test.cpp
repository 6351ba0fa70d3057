/*
 * Pins the exact JSON that build_anthropic_messages gives for a text with an optional picture, an
 * optional context and a history. One table feeds one loop, which wraps each result in a
 * json::Value, dumps it and compares the strings, so block order, key order and spacing all count.
 * Each row sends the same text, "Save it", which therefore closes every expected string.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/clients/anthropic_messages.h"

namespace korivane {
namespace {

TEST(AnthropicMessages, HistoryThenOneRequestMessageWithItsBlocksInOrder)
{
    // The flag chooses the role: true becomes "assistant", false becomes "user". The bracketed
    // note in the third entry is ordinary text to the builder and must come out unchanged.
    std::vector<HistoryMessage> const conversation { { "Open the file menu", false },
                                                     { "Click File", true },
                                                     { "Done [What the user did: clicked File]", false } };
    // A nullopt screenshot or context leaves its block out. An empty context is a value, so it
    // still yields "[Context] " with nothing after the blank.
    struct Case {
        char const* name;
        std::vector<HistoryMessage> history;
        std::optional<std::string> screenshot;
        std::optional<std::string> context;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "text alone, no history",
          {},
          std::nullopt,
          std::nullopt,
          R"([{"content":[{"text":"Save it","type":"text"}],"role":"user"}])" },
        { "an empty context still gives its block",
          {},
          std::nullopt,
          "",
          R"([{"content":[{"text":"[Context] ","type":"text"},{"text":"Save it","type":"text"}],"role":"user"}])" },
        { "context, picture and text, in that order",
          {},
          "/9j/4AAQ+ab==",
          "Word - Report.docx",
          R"([{"content":[{"text":"[Context] Word - Report.docx","type":"text"},)"
          R"({"source":{"data":"/9j/4AAQ+ab==","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
          R"({"text":"Save it","type":"text"}],"role":"user"}])" },
        { "history keeps its order and roles as plain texts", conversation, "QUJD", std::nullopt,
          R"([{"content":"Open the file menu","role":"user"},{"content":"Click File","role":"assistant"},)"
          R"({"content":"Done [What the user did: clicked File]","role":"user"},)"
          R"({"content":[{"source":{"data":"QUJD","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
          R"({"text":"Save it","type":"text"}],"role":"user"}])" },
        { "an assistant entry may come first; nothing is inserted",
          { { "Earlier answer", true } },
          std::nullopt,
          std::nullopt,
          R"([{"content":"Earlier answer","role":"assistant"},)"
          R"({"content":[{"text":"Save it","type":"text"}],"role":"user"}])" },
    };
    for (auto const& c : cases) {
        auto const messages = build_anthropic_messages("Save it", c.screenshot, c.context, c.history);
        // The check does not stop the loop, so the row's name is what tells which case failed.
        EXPECT_EQ(json::Value(messages).dump(), c.expected) << c.name;
    }
}

} // namespace
} // namespace korivane
