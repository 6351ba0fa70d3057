#include <functional>

#include <gtest/gtest.h>

#include "app/command_args.h"
#include "settings/config.h"
#include "settings/settings_payload.h"

namespace korivane {
namespace {

using json::Value;

SettingsPayload sample_payload()
{
    auto payload = settings_payload_from_config(default_ai_config(), false);
    payload.api_provider = "anthropic";
    payload.anthropic_api_key = "sk-ant-\"quoted\"";
    payload.reasoning_effort = "high";
    payload.tts_voice = "Zoë";
    payload.overlay_thickness = 7;
    payload.session_screenshots = true;
    payload.task_suggestions = false;
    return payload;
}

Result<SettingsPayload> read_argument(Value const& args)
{
    return read_command_argument(args, "save_settings", "payload", settings_payload_from_value);
}

std::string error_of(Result<SettingsPayload> const& result)
{
    return result ? std::string("<read>") : result.error().render();
}

TEST(SettingsPayload, WritesAllMembersCompactlyAndReadsThemBack)
{
    auto const payload = sample_payload();
    auto const text = settings_payload_serialize(payload);
    EXPECT_TRUE(text.starts_with(
        R"({"api_provider":"anthropic","reasoning_effort":"high","anthropic_api_key":"sk-ant-\"quoted\"",)"))
        << text;
    EXPECT_TRUE(
        text.ends_with(R"("log_request_text":true,"session_screenshots":true,"developer_mode":false})"))
        << text;
    EXPECT_EQ(text.find(' '), std::string::npos);

    auto const value = json::parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->size(), SETTINGS_PAYLOAD_FIELD_COUNT);
    auto const read = settings_payload_from_value(*value);
    ASSERT_TRUE(read.has_value()) << read.error().render();
    EXPECT_EQ(*read, payload);
    EXPECT_EQ(settings_payload_serialize(*read), text);
    EXPECT_EQ(settings_payload_deserialize(*value), read);
}

TEST(SettingsPayload, AMissingMemberWithADefaultTakesIt)
{
    struct Case {
        std::string member;
        std::function<bool(SettingsPayload const&)> holds_default;
    };
    for (auto const& c : std::vector<Case> {
             { "ui_language", [](auto const& p) { return p.ui_language == "system"; } },
             { "autopilot_min_cells", [](auto const& p) { return p.autopilot_min_cells == 16; } },
             { "reasoning_effort", [](auto const& p) { return p.reasoning_effort.empty(); } },
             { "managed_tier", [](auto const& p) { return p.managed_tier.empty(); } },
             { "task_suggestions", [](auto const& p) { return p.task_suggestions; } },
             { "log_request_text", [](auto const& p) { return p.log_request_text; } },
             { "session_screenshots", [](auto const& p) { return !p.session_screenshots; } },
             { "developer_mode", [](auto const& p) { return !p.developer_mode; } },
         }) {
        auto payload = sample_payload();
        payload.ui_language = "de";
        payload.autopilot_min_cells = 99;
        payload.managed_tier = "smart";
        payload.log_request_text = false;
        payload.developer_mode = true;
        auto value = json::to_value(payload);
        value.erase(c.member);
        auto const read = settings_payload_from_value(value);
        ASSERT_TRUE(read.has_value()) << c.member << ": " << read.error().render();
        EXPECT_TRUE(c.holds_default(*read)) << c.member;
    }
}

TEST(SettingsPayload, RejectsWithTheDispatchersTexts)
{
    auto const full = json::to_value(sample_payload());
    auto with = [&](std::function<void(Value&)> change) {
        auto value = full;
        change(value);
        return Value { { "payload", value } };
    };
    struct Case {
        Value args;
        std::string error;
    };
    std::string const prefix = "invalid args `payload` for command `save_settings`: ";
    std::vector<Case> const cases = {
        { with([](Value& v) { v["ui_language"] = nullptr; }),
          prefix + "invalid type: null, expected a string" },
        { with([](Value& v) { v["overlay_thickness"] = "4"; }),
          prefix + "invalid type: string \"4\", expected u32" },
        { with([](Value& v) { v["overlay_thickness"] = 4.5; }),
          prefix + "invalid type: floating point `4.5`, expected u32" },
        { with([](Value& v) { v["overlay_thickness"] = -1; }),
          prefix + "invalid value: integer `-1`, expected u32" },
        { with([](Value& v) { v["overlay_thickness"] = 4294967296ULL; }),
          prefix + "invalid value: integer `4294967296`, expected u32" },
        { with([](Value& v) { v["tts_enabled"] = 1; }),
          prefix + "invalid type: integer `1`, expected a boolean" },
        { with([](Value& v) { v["hotkey_next"] = Value::array(); }),
          prefix + "invalid type: sequence, expected a string" },
        { with([](Value& v) { v["hotkey_next"] = Value::object(); }),
          prefix + "invalid type: map, expected a string" },
        { with([](Value& v) {
              v["auto_advance"] = 0;
              v["tts_enabled"] = 0;
          }),
          prefix + "invalid type: integer `0`, expected a boolean" },
        { with([](Value& v) {
              v.erase("anthropic_model");
              v.erase("hotkey_talk");
          }),
          prefix + "missing field `anthropic_model`" },
        { Value { { "payload", Value::object() } }, prefix + "missing field `api_provider`" },
        { Value { { "payload", { { "apiProvider", "x" }, { "API_PROVIDER", "x" } } } },
          prefix + "missing field `api_provider`" },
        { Value { { "payload", nullptr } }, prefix + "invalid type: null, expected struct SettingsPayload" },
        { Value { { "payload", "settings" } },
          prefix + "invalid type: string \"settings\", expected struct SettingsPayload" },
        { Value { { "settings", full } }, prefix + "command save_settings missing required key payload" },
        { Value::object(), prefix + "command save_settings missing required key payload" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(read_argument(c.args)), c.error) << c.args.dump();

    // Which of two wrong members is named follows the byte order of their keys.
    auto const both_wrong = with([](Value& v) {
        v["tts_enabled"] = "x";
        v["auto_advance"] = 1;
    });
    EXPECT_EQ(error_of(read_argument(both_wrong)), prefix + "invalid type: integer `1`, expected a boolean");
    // Also where the record's own order differs: overlay_thickness comes before hotkey_next in the
    // record, but "hotkey_next" sorts first.
    auto const order_differs = with([](Value& v) {
        v["overlay_thickness"] = "x";
        v["hotkey_next"] = 1;
    });
    EXPECT_EQ(error_of(read_argument(order_differs)),
              prefix + "invalid type: integer `1`, expected a string");
}

TEST(SettingsPayload, AcceptsZeroAndSkipsUnknownMembers)
{
    auto value = json::to_value(sample_payload());
    value["overlay_thickness"] = 0;
    value["theme"] = { { "any", { 1, nullptr, "x" } } };
    value["apiProvider"] = 5;
    auto const read = settings_payload_from_value(value);
    ASSERT_TRUE(read.has_value()) << read.error().render();
    EXPECT_EQ(read->overlay_thickness, 0u);
}

TEST(SettingsPayload, ReadsTheArrayFormByPosition)
{
    auto const payload = sample_payload();
    auto const object = json::to_value(payload);
    Value full = Value::array();
    for (std::size_t i = 0; i < SETTINGS_PAYLOAD_FIELD_COUNT; ++i) {
        auto const& names = json::Codec<SettingsPayload>::NAMES;
        full.push_back(object.at(std::string(names[i])));
    }
    auto first = [&](std::size_t count) {
        Value array = Value::array();
        for (std::size_t i = 0; i < count; ++i)
            array.push_back(full[i]);
        return array;
    };

    EXPECT_EQ(settings_payload_from_value(full), payload);
    auto const short_form = settings_payload_from_value(first(37));
    ASSERT_TRUE(short_form.has_value()) << short_form.error().render();
    EXPECT_EQ(short_form->hotkey_talk, payload.hotkey_talk);
    EXPECT_FALSE(short_form->session_screenshots);
    EXPECT_TRUE(short_form->task_suggestions);

    struct Case {
        Value array;
        std::string error;
    };
    auto longer = full;
    longer.push_back(true);
    for (auto const& c : std::vector<Case> {
             { first(36), "invalid length 36, expected struct SettingsPayload with 45 elements" },
             { first(1), "invalid length 2, expected struct SettingsPayload with 45 elements" },
             // managed_tier (20) takes its default; overlay_color (21) is required.
             { first(20), "invalid length 21, expected struct SettingsPayload with 45 elements" },
             { first(0), "invalid length 0, expected struct SettingsPayload with 45 elements" },
             { longer, "invalid length 46, expected fewer elements in array" },
         })
        EXPECT_EQ(error_of(settings_payload_from_value(c.array)), c.error) << c.array.size();
}

TEST(SettingsPayload, FieldsAreMatchedByExactName)
{
    EXPECT_EQ(match_settings_payload_field("api_provider"), 0u);
    EXPECT_EQ(match_settings_payload_field("hotkey_talk"), 35u);
    EXPECT_EQ(match_settings_payload_field("developer_mode"), 44u);
    EXPECT_EQ(match_settings_payload_field("apiProvider"), std::nullopt);
    EXPECT_EQ(match_settings_payload_field("API_PROVIDER"), std::nullopt);
    EXPECT_EQ(default_ui_language(), "system");
}

TEST(SettingsPayload, IsFilledFromTheConfigurationWithApiKeysInClear)
{
    auto config = default_ai_config();
    config.gemini_api_key = "AIza-key";
    config.reasoning_effort = "low";
    auto const payload = settings_payload_from_config(config, true);
    EXPECT_EQ(payload.gemini_api_key, "AIza-key");
    EXPECT_EQ(payload.anthropic_api_key, "");
    EXPECT_EQ(payload.reasoning_effort, "low");
    EXPECT_EQ(payload.session_screenshots, true);
    EXPECT_TRUE(payload.developer_mode);
    EXPECT_EQ(settings_payload_from_config(default_ai_config(), false).reasoning_effort, "");
}

TEST(FeedbackPayload, ReadsByNameWithOptionalMembersOrByPositionWithAllFourteen)
{
    Value const object = { { "kind", "wrong" },     { "note", nullptr },     { "located", true },
                           { "locate_conf", 0.85 }, { "session_id", "s-1" }, { "extra", { 1, 2 } } };
    auto const read = feedback_payload_from_value(object);
    ASSERT_TRUE(read.has_value()) << read.error().render();
    EXPECT_EQ(read->kind, "wrong");
    EXPECT_EQ(read->note, std::nullopt);
    EXPECT_EQ(read->located, true);
    EXPECT_EQ(read->locate_conf, 0.85f);
    EXPECT_EQ(read->session_id, "s-1");
    EXPECT_EQ(feedback_payload_deserialize(object), read);

    Value array = { "worked", "note", "1.0",    "anthropic", "m",   "task", "step",
                    "OK",     false,  "button", 1,           "App", "s",    "r" };
    auto const by_position = feedback_payload_from_value(array);
    ASSERT_TRUE(by_position.has_value()) << by_position.error().render();
    EXPECT_EQ(by_position->request_id, "r");
    EXPECT_EQ(by_position->locate_conf, 1.0f);

    struct Case {
        Value value;
        std::string error;
    };
    auto shorter = array;
    shorter.erase(shorter.size() - 1);
    auto longer = array;
    longer.push_back(nullptr);
    for (auto const& c : std::vector<Case> {
             { Value { { "note", "x" } }, "missing field `kind`" },
             { Value { { "kind", nullptr } }, "invalid type: null, expected a string" },
             { Value { { "kind", "k" }, { "located", 1 } }, "invalid type: integer `1`, expected a boolean" },
             { Value { { "kind", "k" }, { "locate_conf", "high" } },
               "invalid type: string \"high\", expected f32" },
             { shorter, "invalid length 13, expected struct FeedbackPayload with 14 elements" },
             { Value::array(), "invalid length 0, expected struct FeedbackPayload with 14 elements" },
             { longer, "invalid length 15, expected fewer elements in array" },
             { Value(true), "invalid type: boolean `true`, expected struct FeedbackPayload" },
         }) {
        auto const result = feedback_payload_from_value(c.value);
        EXPECT_EQ(result ? "<read>" : result.error().render(), c.error) << c.value.dump();
    }
}

TEST(FeedbackPayload, RowHasSortedKeysTheWidenedConfidenceAndTheTimeLast)
{
    FeedbackPayload payload;
    payload.kind = "wrong";
    payload.note = "line\nbreak \"quoted\"";
    payload.located = false;
    payload.locate_conf = 0.85f;
    EXPECT_EQ(
        feedback_row_json(payload, 1'700'000'000'123),
        R"({"app_version":null,"app_window":null,"instruction":null,"kind":"wrong","locate_conf":0.8500000238418579,)"
        R"("locate_role":null,"located":false,"model":null,"note":"line\nbreak \"quoted\"","provider":null,)"
        R"("request_id":null,"session_id":null,"target_text":null,"task_prompt":null,"timestamp_ms":1700000000123})");
}

} // namespace
} // namespace korivane
