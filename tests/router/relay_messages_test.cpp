/*
 * Checks the message list that build_relay_messages makes for the relay: a system prompt, then the
 * history, then the new user message. The first test varies the optional parts of the new message
 * with no history; the second adds history and looks at roles and order. Both compare whole JSON
 * values, with system_message and text_part building expected ones.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/system_prompt.h"
#include "router/clients/relay_messages.h"

namespace korivane {
namespace {

using json::Value;

Value system_message(bool expected_result)
{
    return Value { { "content", build_system_prompt(expected_result).str() }, { "role", "system" } };
}

Value text_part(std::string text)
{
    return Value { { "text", std::move(text) }, { "type", "text" } };
}

TEST(RelayMessages, RequestPartsComeAsContextPictureTextWhenGiven)
{
    Value const picture = { { "image_url", { { "url", "data:image/jpeg;base64,QUJD" } } },
                            { "type", "image_url" } };
    struct Case {
        std::string name;
        std::optional<std::string_view> screenshot;
        std::optional<std::string_view> context;
        std::string user_text;
        Value content;
    };
    // A context that is present but empty still yields a part, "[Context] " with nothing after it,
    // while nullopt yields none. The user text is sent even when empty, and it comes last in every
    // row.
    std::vector<Case> const cases {
        { "text only", std::nullopt, std::nullopt, "Save it", Value::array({ text_part("Save it") }) },
        { "empty text", std::nullopt, std::nullopt, "", Value::array({ text_part("") }) },
        { "empty context", std::nullopt, "", "x", Value::array({ text_part("[Context] "), text_part("x") }) },
        { "all three", "QUJD", "Window: Writer", "Go",
          Value::array({ text_part("[Context] Window: Writer"), picture, text_part("Go") }) },
        { "picture only", "QUJD", std::nullopt, "Go", Value::array({ picture, text_part("Go") }) },
    };
    for (auto const& c : cases) {
        auto const messages = build_relay_messages(c.user_text, c.screenshot, c.context, {}, false);
        ASSERT_EQ(messages.size(), 2U) << c.name;
        EXPECT_EQ(messages[0], system_message(false)) << c.name;
        EXPECT_EQ(messages[1], (Value { { "content", c.content }, { "role", "user" } })) << c.name;
    }
}

TEST(RelayMessages, HistoryStaysWholeInOrderAndTextOnly)
{
    // The flag picks the role: false becomes user, true becomes assistant. Two assistant entries
    // in a row check that neighbours of one role are not merged, so the count is 1 system + 4
    // history + 1 new = 6.
    std::vector<HistoryMessage> const history { { "Open Writer [What the user did: clicked Writer]", false },
                                                { "Click File", true },
                                                { "Click Save", true },
                                                { "done", false } };
    auto const messages = build_relay_messages("next", "QUJD", "ctx", history, true);
    ASSERT_EQ(messages.size(), 6U);
    EXPECT_EQ(messages[0], system_message(true));
    EXPECT_EQ(messages[1], (Value { { "content", history[0].text }, { "role", "user" } }));
    EXPECT_EQ(messages[2], (Value { { "content", "Click File" }, { "role", "assistant" } }));
    EXPECT_EQ(messages[3], (Value { { "content", "Click Save" }, { "role", "assistant" } }));
    EXPECT_EQ(messages[4], (Value { { "content", "done" }, { "role", "user" } }));
    // The three parts are context, picture and text; the history entries above hold plain strings
    // instead of part arrays.
    EXPECT_EQ(messages[5]["content"].size(), 3U);
    // Written with the keys in order, as the relay receives them.
    EXPECT_EQ(messages[2].dump(), R"({"content":"Click File","role":"assistant"})");
}

} // namespace
} // namespace korivane
