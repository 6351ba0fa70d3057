#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/expected_result.h"
#include "router/clients/json_only_instruction.h"
#include "router/clients/navigate_step_schema.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/json/writer.h"

namespace korivane {
namespace {

std::string data_file(std::string const& name)
{
    return test::read_file(std::string(KORIVANE_TEST_DATA_DIR "/router/") + name);
}

struct Form {
    std::string name;
    std::function<json::Value(bool expected_result)> build;
    // Where the answer schema sits inside the form.
    json::Value::json_pointer schema_at;
};

json::Value with_switch(json::Value form, bool expected_result)
{
    if (expected_result) {
        EXPECT_TRUE(add_expected_result_property(form));
    }
    return form;
}

std::vector<Form> forms()
{
    using Ptr = json::Value::json_pointer;
    return {
        { "chat_tool", [](bool on) { return with_switch(build_navigate_step_tool(), on); },
          Ptr("/function/parameters") },
        // The flat form is made from a tool that already has the addition.
        { "flat_tool",
          [](bool on) { return flat_navigate_step_tool(with_switch(build_navigate_step_tool(), on)); },
          Ptr("/parameters") },
        { "anthropic_tool", [](bool on) { return with_switch(build_anthropic_navigate_step_tool(), on); },
          Ptr("/input_schema") },
        { "gemini_declaration",
          [](bool on) { return with_switch(build_gemini_navigate_step_declaration(), on); },
          Ptr("/parameters") },
        { "ollama_format", [](bool on) { return with_switch(build_ollama_format_schema(), on); }, Ptr("") },
    };
}

TEST(AnswerSchemaForms, AreWrittenByteForByteWithAndWithoutTheExpectedResult)
{
    for (auto const& form : forms()) {
        for (bool on : { false, true }) {
            std::string const golden = data_file(form.name + (on ? ".expected.json" : ".json"));
            ASSERT_FALSE(golden.empty()) << form.name;
            EXPECT_EQ(json::dump(form.build(on)), golden) << form.name << " expected_result=" << on;
        }
    }
}

TEST(AnswerSchemaForms, EachBuildIsAFreshValueTheCallerMayChange)
{
    json::Value first = build_navigate_step_tool();
    first["function"]["name"] = "changed";
    add_expected_result_property(first);
    EXPECT_EQ(json::dump(build_navigate_step_tool()), data_file("chat_tool.json"));
    EXPECT_EQ(build_ollama_format_schema(), build_ollama_format_schema());
}

// Python's jsonschema checks each schema against the meta-schema, then that it accepts the good
// answers and refuses the broken ones. One file per case: "<schema>" "<good|bad>" "<answer>".
constexpr char const* VALIDATOR = R"PY(
import json, sys
from jsonschema import Draft202012Validator
failures = []
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        case = json.load(f)
    Draft202012Validator.check_schema(case["schema"])
    ok = Draft202012Validator(case["schema"]).is_valid(case["answer"])
    if ok != (case["verdict"] == "good"):
        failures.append("%s: %s answer was %s" % (case["name"], case["verdict"], "accepted" if ok else "refused"))
print("\n".join(failures))
sys.exit(1 if failures else 0)
)PY";

TEST(AnswerSchemaForms, AreValidSchemasThatAcceptAnAnswerAndRefuseABrokenOne)
{
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1"), 0)
        << "python3-jsonschema is needed (scripts/packages.txt)";

    // Ollama requires target_text; the tool forms take it too, so one good step suits every form.
    json::Value const good_step = { { "instruction", "Click Save" },
                                    { "target_text", "Save" },
                                    { "target_role", "button" },
                                    { "target_bbox", { 10, 20, 30, 40 } },
                                    { "checkpoint", true } };
    auto answer = [](json::Value step) {
        return json::Value { { "steps", json::Value::array({ std::move(step) }) },
                             { "state_summary", "GOAL: save" },
                             { "needs_input", false } };
    };
    auto without = [](json::Value value, char const* key) {
        value.erase(key);
        return value;
    };
    json::Value with_expected = good_step;
    with_expected["expected_result"] = "no visible change";

    test::TempDir dir;
    std::string command = "/usr/bin/python3 -c '" + std::string(VALIDATOR) + "'";
    int count = 0;
    auto add_case = [&](std::string name, json::Value const& schema, char const* verdict,
                        json::Value const& sample) {
        auto const path = dir / (std::to_string(count++) + ".json");
        test::write_file(path, json::Value { { "name", name },
                                             { "schema", schema },
                                             { "verdict", verdict },
                                             { "answer", sample } }
                                   .dump());
        command += " '" + path.string() + "'";
    };
    for (auto const& form : forms()) {
        for (bool on : { false, true }) {
            std::string const name = form.name + (on ? " expected_result" : "");
            json::Value const schema = form.build(on).at(form.schema_at);
            add_case(name, schema, "good", answer(with_expected));
            add_case(name, schema, on ? "bad" : "good", answer(good_step));
            add_case(name, schema, "bad", answer(without(with_expected, "checkpoint")));
            add_case(name, schema, "bad", without(answer(with_expected), "needs_input"));
            json::Value wrong_role = with_expected;
            wrong_role["target_role"] = "toolbar";
            add_case(name, schema, "bad", answer(wrong_role));
            if (form.name != "ollama_format") {
                json::Value three_numbers = with_expected;
                three_numbers["target_bbox"] = { 10, 20, 30 };
                add_case(name, schema, "bad", answer(three_numbers));
            }
        }
    }
    // The validator text holds no apostrophe, so it can travel inside one shell quote.
    ASSERT_EQ(std::string(VALIDATOR).find('\''), std::string::npos);
    command += " > '" + (dir / "report.txt").string() + "' 2>&1";
    int const status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << test::read_file(dir / "report.txt");
}

TEST(JsonOnlyInstruction, BothWordingsAreStoredByteForByte)
{
    EXPECT_EQ(CHAT_JSON_ONLY_INSTRUCTION, data_file("chat_json_only_instruction.txt"));
    EXPECT_EQ(OLLAMA_JSON_ONLY_INSTRUCTION, data_file("ollama_json_only_instruction.txt"));
    EXPECT_EQ(CHAT_JSON_ONLY_INSTRUCTION.size(), 4289U);
    EXPECT_EQ(OLLAMA_JSON_ONLY_INSTRUCTION.size(), 3395U);
    for (std::string_view wording : { CHAT_JSON_ONLY_INSTRUCTION, OLLAMA_JSON_ONLY_INSTRUCTION }) {
        EXPECT_TRUE(wording.starts_with("\n\nIMPORTANT: Respond ONLY"));
        EXPECT_FALSE(wording.ends_with("\n"));
    }
    EXPECT_TRUE(CHAT_JSON_ONLY_INSTRUCTION.ends_with("Omit it to leave the count as it is."));
    EXPECT_TRUE(OLLAMA_JSON_ONLY_INSTRUCTION.ends_with("omit mid-sequence"));
}

TEST(JsonOnlyInstruction, TheExpectedResultLineFollowsTheElementIdLineInBothWordings)
{
    std::string_view const line =
        "- expected_result: one short sentence - what the screen will show right after this step, with any "
        "newly appearing text in double quotes exactly as displayed; exactly \"no visible change\" when the "
        "step changes nothing visible (required)";
    for (std::string_view wording : { CHAT_JSON_ONLY_INSTRUCTION, OLLAMA_JSON_ONLY_INSTRUCTION }) {
        EXPECT_EQ(add_expected_result_line(wording, false), wording);
        PromptText const on = add_expected_result_line(wording, true);
        auto const anchor = wording.find("\n- target_element_id:");
        ASSERT_NE(anchor, std::string_view::npos);
        auto const line_end = wording.find('\n', anchor + 1);
        std::string expected(wording.substr(0, line_end));
        expected += "\n";
        expected += line;
        expected += wording.substr(line_end);
        EXPECT_EQ(on, expected);
        // Directly before the blank line that opens the top-level fields.
        EXPECT_NE(on.view().find(std::string(line) + "\n\nTop-level fields"), std::string_view::npos);
    }
}

} // namespace
} // namespace korivane
