/*
 * Compares what the Ollama client builds, a message list and a request body, with literal JSON
 * values in memory. The first test takes a table of inputs through build_ollama_messages and
 * checks the system message, the history and the last user message in turn. The second serialises
 * bodies from build_ollama_body and checks their text and the format value.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/expected_result.h"
#include "ai/system_prompt.h"
#include "router/clients/json_only_instruction.h"
#include "router/clients/navigate_step_schema.h"
#include "router/clients/ollama_messages.h"

namespace korivane {
namespace {

// Builds the expected system text from the same two pieces the client uses, joined without a
// separator. The tests therefore pin the joining and the flag, not the wording.
std::string system_text(bool expected_result)
{
    return std::string(build_system_prompt(expected_result).str()) +
           std::string(add_expected_result_line(OLLAMA_JSON_ONLY_INSTRUCTION, expected_result).str());
}

TEST(OllamaMessages, SystemTextHistoryThenTheUserMessageWithContextAndPicture)
{
    std::vector<HistoryMessage> const conversation { { "Open the file menu", false },
                                                     { "Click File", true } };
    struct Case {
        char const* name;
        std::vector<HistoryMessage> history;
        std::optional<std::string> screenshot;
        std::optional<std::string> context;
        bool expected_result;
        // Holds the complete last message, so an images key in a case without a screenshot fails
        // the comparison too.
        json::Value last;
    };
    std::vector<Case> const cases {
        { "text alone",
          {},
          std::nullopt,
          std::nullopt,
          false,
          { { "content", "Save it" }, { "role", "user" } } },
        { "an empty context still opens the text",
          {},
          std::nullopt,
          "",
          false,
          { { "content", "[Context] \nSave it" }, { "role", "user" } } },
        { "context and picture",
          conversation,
          "/9j/4AAQ",
          "Word - Report",
          true,
          { { "content", "[Context] Word - Report\nSave it" },
            { "images", json::Value::array({ "/9j/4AAQ" }) },
            { "role", "user" } } },
    };
    for (auto const& c : cases) {
        auto const messages =
            build_ollama_messages("Save it", c.screenshot, c.context, c.history, c.expected_result);
        // The extra two are the system message in front and the new user message at the back; two
        // history entries give 4. A wrong size must stop here, because the loop below indexes by
        // it.
        ASSERT_EQ(messages.size(), c.history.size() + 2) << c.name;
        EXPECT_EQ(messages.front(),
                  (json::Value { { "content", system_text(c.expected_result) }, { "role", "system" } }))
            << c.name;
        for (std::size_t i = 0; i < c.history.size(); ++i)
            EXPECT_EQ(messages[i + 1],
                      (json::Value { { "content", c.history[i].text },
                                     { "role", c.history[i].from_assistant ? "assistant" : "user" } }))
                << c.name;
        EXPECT_EQ(messages.back(), c.last) << c.name;
        // Leaves out the last message, the one place where a picture may appear.
        for (std::size_t i = 0; i + 1 < messages.size(); ++i)
            EXPECT_FALSE(messages[i].contains("images")) << c.name;
    }
    // The switch reaches both the prompt and the field list of the instruction.
    EXPECT_NE(system_text(true).find("- expected_result:"), std::string::npos);
    EXPECT_EQ(system_text(false).find("- expected_result:"), std::string::npos);
}

TEST(OllamaBody, KeysInByteOrderWithTheFormatAsGiven)
{
    std::vector<json::Value> const messages { { { "content", "hi" }, { "role", "user" } } };
    // Comparing the dumped text, not the values, is what pins the key order.
    EXPECT_EQ(build_ollama_body("llava", messages, "json").dump(),
              R"({"format":"json","messages":[{"content":"hi","role":"user"}],"model":"llava",)"
              R"("options":{"num_predict":768},"stream":true})");
    json::Value const schema = build_ollama_format_schema();
    EXPECT_EQ(build_ollama_body("llava", messages, schema)["format"], schema);
}

} // namespace
} // namespace korivane
