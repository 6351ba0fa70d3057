/*
 * Pins down the JSON a guidance request turns into, first as a list of chat messages and then as
 * Responses input converted from such a list. User words, screenshot, context and history go
 * through two chat builders, one that keeps the picture and one that leaves it out. The conversion
 * tests mostly start from a built chat list, so a change in the chat shape can fail them too.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/expected_result.h"
#include "ai/system_prompt.h"
#include "router/clients/chat_messages.h"
#include "router/clients/json_only_instruction.h"
#include "router/clients/responses_input.h"

namespace korivane {
namespace {

using json::Value;

// Rebuilds the expected system text: the system prompt, then the JSON-only instruction directly
// after it with no separator. The flag goes to both parts, so they must agree on whether a result
// is expected.
std::string chat_system_text(bool expected_result)
{
    PromptText const instruction = add_expected_result_line(CHAT_JSON_ONLY_INSTRUCTION, expected_result);
    return build_system_prompt(expected_result).str() + std::string(instruction.view());
}

TEST(ChatMessages, RequestMessageForEveryCombination)
{
    // The picture expected for the screenshot QUJD: the bare base64 gets a JPEG data URL prefix
    // and sits one level down, under image_url.url.
    Value const picture = { { "image_url", { { "url", "data:image/jpeg;base64,QUJD" } } },
                            { "type", "image_url" } };
    auto const text = [](char const* t) { return Value { { "text", t }, { "type", "text" } }; };
    struct Case {
        char const* user;
        std::optional<std::string> screenshot;
        std::optional<std::string> context;
        Value chat_content;
        Value text_only_content;
    };
    // An empty context is not the same as none: std::nullopt adds nothing, while "" still puts a
    // "[Context] " line before the user's words.
    for (auto const& c : std::vector<Case> {
             { "Open Save", std::nullopt, std::nullopt, "Open Save", "Open Save" },
             { "Open Save", "QUJD", std::nullopt, Value::array({ picture, text("Open Save") }), "Open Save" },
             // The context shares the one text part with the user's words.
             { "Open Save", "QUJD", "app=Gimp",
               Value::array({ picture, text("[Context] app=Gimp\nOpen Save") }),
               "[Context] app=Gimp\nOpen Save" },
             { "", std::nullopt, "app=Gimp", "[Context] app=Gimp\n", "[Context] app=Gimp\n" },
             { "Open Save", std::nullopt, "", "[Context] \nOpen Save", "[Context] \nOpen Save" },
         }) {
        auto const chat = build_chat_messages(c.user, c.screenshot, c.context, {}, false);
        ASSERT_EQ(chat.size(), 2u);
        EXPECT_EQ(chat[1], (Value { { "content", c.chat_content }, { "role", "user" } })) << chat[1].dump();
        auto const text_only = build_text_chat_messages(c.user, c.screenshot, c.context, {}, false);
        ASSERT_EQ(text_only.size(), 2u);
        EXPECT_EQ(text_only[1], (Value { { "content", c.text_only_content }, { "role", "user" } }));
        // The text-only list never depends on the screenshot.
        EXPECT_EQ(text_only, build_text_chat_messages(c.user, std::nullopt, c.context, {}, false));
    }
}

TEST(ChatMessages, SystemTextCarriesTheJsonOnlyInstructionAndTheTextOnlyNoteLast)
{
    // The exact length guards the wording: adding or dropping a character of the note fails here,
    // so an intended edit has to update this number as well.
    EXPECT_EQ(TEXT_ONLY_NOTE.size(), 841u);
    for (bool expected_result : { false, true }) {
        std::vector<HistoryMessage> const history { { "Where is Save?", false }, { "Open File.", true } };
        auto const chat = build_chat_messages("next", std::nullopt, std::nullopt, history, expected_result);
        // One system message, two of history and the new request make four. The bool in a history
        // entry picks the role: false gives user, true gives assistant.
        ASSERT_EQ(chat.size(), 4u);
        EXPECT_EQ(chat[0],
                  (Value { { "content", chat_system_text(expected_result) }, { "role", "system" } }));
        EXPECT_EQ(chat[1], (Value { { "content", "Where is Save?" }, { "role", "user" } }));
        EXPECT_EQ(chat[2], (Value { { "content", "Open File." }, { "role", "assistant" } }));

        auto const text_only =
            build_text_chat_messages("next", "QUJD", std::nullopt, history, expected_result);
        EXPECT_EQ(text_only[0]["content"], chat_system_text(expected_result) + std::string(TEXT_ONLY_NOTE));
        // The marker must be present exactly when the flag is set, so the pass with false also
        // proves that the line is left out.
        EXPECT_EQ(std::string(text_only[0]["content"]).find("- expected_result") != std::string::npos,
                  expected_result);
    }
}

TEST(ResponsesInput, ChatListBecomesInstructionsAndTypedItems)
{
    std::vector<HistoryMessage> const history { { "Where is Save?", false }, { "Open File.", true } };
    auto const messages = build_chat_messages("Save it", "QUJD", "app=Gimp", history, true);
    ResponsesInput const converted = build_responses_input(messages);

    EXPECT_EQ(converted.instructions, chat_system_text(true));
    // Four chat messages give three items, because the system message moves into instructions.
    ASSERT_EQ(converted.input.size(), 3u);
    EXPECT_EQ(
        converted.input[0],
        (Value { { "content", Value::array({ { { "text", "Where is Save?" }, { "type", "input_text" } } }) },
                 { "role", "user" } }));
    EXPECT_EQ(
        converted.input[1],
        (Value { { "content", Value::array({ { { "text", "Open File." }, { "type", "output_text" } } }) },
                 { "role", "assistant" } }));
    EXPECT_EQ(converted.input[2],
              (Value { { "content",
                         Value::array(
                             { { { "image_url", "data:image/jpeg;base64,QUJD" }, { "type", "input_image" } },
                               { { "text", "[Context] app=Gimp\nSave it" }, { "type", "input_text" } } }) },
                       { "role", "user" } }));
    // Offset 0 is the opening brace, so finding the key at 1 means that content is written before
    // role.
    EXPECT_EQ(converted.input[2].dump().find("\"content\""), 1u);
}

TEST(ResponsesInput, PlainRequestAndPartConversionRules)
{
    ResponsesInput const plain =
        build_responses_input(build_chat_messages("Hi", std::nullopt, std::nullopt, {}, false));
    ASSERT_EQ(plain.input.size(), 1u);
    EXPECT_EQ(plain.input[0],
              (Value { { "content", Value::array({ { { "text", "Hi" }, { "type", "input_text" } } }) },
                       { "role", "user" } }));

    // A list without a system message has empty instructions.
    EXPECT_EQ(build_responses_input({}).instructions, "");

    // The chat form nests the URL in an object under image_url; the converted part holds it as a
    // plain string and has the type input_image.
    Value const parts =
        Value::array({ { { "type", "text" }, { "text", "a" } },
                       { { "type", "image_url" }, { "image_url", { { "url", "data:x" } } } } });
    EXPECT_EQ(Value(to_responses_parts(parts, "input_text", false)),
              Value::array({ { { "text", "a" }, { "type", "input_text" } },
                             { { "image_url", "data:x" }, { "type", "input_image" } } }));
    // The assistant's own words cannot carry a picture.
    EXPECT_EQ(Value(to_responses_parts(parts, "output_text", true)),
              Value::array({ { { "text", "a" }, { "type", "output_text" } } }));
}

} // namespace
} // namespace korivane
