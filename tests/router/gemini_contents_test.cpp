/*
 * Checks how a request's contents are built from history, context, screenshot and text, how model
 * parts are collected with one function call kept, and when a reasoning line is logged. The JSON
 * tests compare stored values or dumped text, so the order of parts and the absence of keys matter
 * too. The logging tests read back captured lines, and they need texts that no other test has
 * logged, because the remembered text outlives a single test.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "router/clients/gemini_contents.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

// Wraps the list in one JSON array, so a single text comparison covers turn order, part order and
// unwanted keys. The expected strings therefore have their keys in alphabetical order and no
// spaces.
std::string dump_all(std::vector<json::Value> const& contents)
{
    return json::Value(contents).dump();
}

TEST(GeminiContents, BuildsHistoryThenTheRequestContent)
{
    struct Case {
        std::string name;
        std::vector<HistoryMessage> history;
        std::optional<std::string_view> screenshot;
        std::optional<std::string_view> context;
        std::string expected;
    };
    std::vector<HistoryMessage> const two { { "open the menu", false }, { "Click File", true } };
    for (
        auto const& c : std::vector<Case> {
            { "text only, no history",
              {},
              std::nullopt,
              std::nullopt,
              R"([{"parts":[{"text":"how do I save?"}],"role":"user"}])" },
            { "picture and context come before the text",
              {},
              "QUJD",
              "Excel, Book1",
              R"([{"parts":[{"text":"[Context] Excel, Book1"},)"
              R"({"inlineData":{"data":"QUJD","mimeType":"image/jpeg"}},{"text":"how do I save?"}],"role":"user"}])" },
            { "an empty context still gives its part",
              {},
              std::nullopt,
              "",
              R"([{"parts":[{"text":"[Context] "},{"text":"how do I save?"}],"role":"user"}])" },
            { "assistant turns are the model's", two, "QUJD", std::nullopt,
              R"([{"parts":[{"text":"open the menu"}],"role":"user"},)"
              R"({"parts":[{"text":"Click File"}],"role":"model"},)"
              R"({"parts":[{"inlineData":{"data":"QUJD","mimeType":"image/jpeg"}},{"text":"how do I save?"}],"role":"user"}])" },
        }) {
        EXPECT_EQ(dump_all(build_gemini_contents("how do I save?", c.screenshot, c.context, c.history)),
                  c.expected)
            << c.name;
    }
}

TEST(GeminiContents, TextsAreCopiedWholeAndEscapedOnlyByTheWriter)
{
    // Quotes and a line break change when dumped. The checks below read the stored values instead,
    // so escaping done too early would show as a mismatch.
    std::string const text = "Tap \"OK\"\n\u4f60\u597d";
    auto const contents = build_gemini_contents(text, std::nullopt, std::nullopt, { { text, true } });
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[0]["parts"][0]["text"], text);
    EXPECT_EQ(contents[1]["parts"][0]["text"], text);
}

json::Value call(std::string name, std::optional<std::string> signature = std::nullopt)
{
    json::Value part { { "functionCall", { { "args", json::Value::object() }, { "name", name } } } };
    // Without a signature the key is left out, not set to null, since the two would dump
    // differently.
    if (signature)
        part["thoughtSignature"] = *signature;
    return part;
}

json::Value text(std::string value)
{
    return json::Value { { "text", value } };
}

TEST(GeminiModelParts, KeepsOneFunctionCallWhereTheFirstStood)
{
    struct Case {
        std::string name;
        std::vector<json::Value> collected;
        std::vector<json::Value> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "a later call without a signature inherits the earlier one's",
               { call("recall", "sig-1"), text("looking"), call("inspect") },
               { call("inspect", "sig-1"), text("looking") } },
             { "a call's own signature wins",
               { call("recall", "sig-1"), call("inspect", "sig-2") },
               { call("inspect", "sig-2") } },
             { "two calls leave the second", { call("recall"), call("inspect") }, { call("inspect") } },
             { "texts are appended, repeats included",
               { text("a"), text("a"), call("recall"), text("b") },
               { text("a"), text("a"), call("recall"), text("b") } },
             { "no signature anywhere stays without one",
               { text("x"), call("a"), call("b") },
               { text("x"), call("b") } },
         }) {
        std::vector<json::Value> parts;
        // Position of the kept call, empty until the first one arrives. It starts afresh with
        // parts for each case, as an old index would point into the wrong list. In the first case
        // recall is stored at 0 and looking at 1; inspect then overwrites 0 and takes over sig-1,
        // so two parts remain.
        std::optional<std::size_t> call_at;
        for (auto const& part : c.collected)
            collect_model_part(parts, call_at, part);
        EXPECT_EQ(json::Value(parts).dump(), json::Value(c.expected).dump()) << c.name;
    }
}

// The slots are process-wide, so every test logs texts of its own.
std::string unique_text(std::string_view what)
{
    // One counter serves all callers, so even equal words give different texts.
    static std::atomic<int> counter { 0 };
    return fmt::format("{} #{}", what, counter++);
}

TEST(ReasoningLog, LogsOncePerChange)
{
    std::string const a = unique_text("thinkingLevel=low");
    std::string const b = unique_text("thinkingLevel=high");
    log::CaptureScope logs;
    log_gemini_reasoning(a);
    log_gemini_reasoning(a);
    log_gemini_reasoning(b);
    // The slot holds only the latest text, not all that were seen, so a, a, b, a gives three
    // lines.
    log_gemini_reasoning(a);

    std::vector<std::string> lines;
    for (auto const& line : logs.lines()) {
        if (line.target == "korivane_backend_lib::ai::gemini" && line.level == log::Level::info)
            lines.push_back(line.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string> { "[reasoning] gemini " + a, "[reasoning] gemini " + b,
                                                 "[reasoning] gemini " + a }));
}

TEST(ReasoningLog, GeminiAndOpenAiKeepSeparateSlots)
{
    // Both loggers get the same text on purpose: with one shared slot the first openai call would
    // count as unchanged and its line would be missing.
    std::string const text = unique_text("provider default");
    log::CaptureScope logs;
    log_gemini_reasoning(text);
    log_openai_reasoning(text);
    log_openai_reasoning(text);

    auto const lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "korivane_backend_lib::ai::gemini");
    EXPECT_EQ(lines[0].text, "[reasoning] gemini " + text);
    EXPECT_EQ(lines[1].target, "korivane_backend_lib::ai::deepseek");
    EXPECT_EQ(lines[1].text, "[reasoning] openai " + text);
}

} // namespace
} // namespace korivane
