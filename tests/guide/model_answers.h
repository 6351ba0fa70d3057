#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "guide/guidance_request.h"
#include "platform/fake/fake_platform.h"
#include "settings/config.h"
#include "support/fake_http_server.h"
#include "support/fake_model_streams.h"
#include "support/window_facts.h"

// What the guidance flows' tests on fakes share: a local Ollama stand-in that streams scripted
// answers, a fake desktop with the application window, and hooks that keep the streamed answer's
// side jobs on the request's own thread.
namespace korivane::test {

inline constexpr WindowId GUIDED_APP = 0x501;
inline constexpr std::uint32_t GUIDED_APP_PROCESS = 77;

// One step of an answer, as the model writes it.
inline nlohmann::json answer_step(std::string instruction, std::string target)
{
    return { { "instruction", std::move(instruction) },
             { "target_text", std::move(target) },
             { "target_role", "button" },
             { "clipboard", "" },
             { "target_bbox", { 100, 100, 200, 300 } },
             { "checkpoint", true } };
}

// An answer with these steps; it asks for input when it has none.
inline nlohmann::json answer_with(std::vector<nlohmann::json> steps)
{
    bool const none = steps.empty();
    return { { "steps", std::move(steps) },
             { "goal", "Save the file" },
             { "state_summary", "GOAL: save" },
             { "needs_input", none },
             { "suggested_tasks", { "Print it" } } };
}

inline ScriptedResponse ollama_reply(nlohmann::json const& answer)
{
    return ollama_stream_reply(cut_into_reads(ollama_answer_stream({ answer.dump() }, 120, 30), { 64 }));
}

// A model server that keeps every answer back, and a user who cancels once the model has the request.
inline std::unique_ptr<FakeHttpServer> server_cancelled_while_answering(std::stop_source& cancel)
{
    return std::make_unique<FakeHttpServer>(
        std::vector<ScriptedResponse> {},
        FakeHttpServer::Options { .route = [&cancel](RecordedRequest const&) {
            cancel.request_stop();
            ScriptedResponse silent;
            silent.never_answer = true;
            return silent;
        } });
}

inline AiConfig ollama_config(std::string const& url)
{
    AiConfig config = default_ai_config();
    config.api_provider = "ollama";
    config.ollama_base_url = url + "/";
    config.ollama_model = "llava";
    config.task_suggestions = false;
    return config;
}

// One 1920 × 1080 monitor and, when asked, the application window in front.
inline void add_guided_desktop(FakePlatform& platform, bool with_window)
{
    auto& desktop = platform.fake_desktop();
    MonitorRecord monitor;
    monitor.rect = { 0, 0, 1920, 1080 };
    monitor.primary = true;
    monitor.dpi = 96;
    desktop.monitors.push_back(monitor);
    desktop.set_screen({ 0, 0, 1920, 1080 }, Rgba { 40, 90, 160, 255 });
    if (with_window) {
        desktop.add_window(testing::app_window(GUIDED_APP, GUIDED_APP_PROCESS, "Report - Editor"));
        desktop.foreground = GUIDED_APP;
    }
}

// The streamed answer's side jobs run on the request's own thread and the process-wide keep-warm
// thread is left alone, so nothing outlives the fixture's fakes.
inline GuideHooks inline_hooks()
{
    GuideHooks hooks;
    hooks.adjust_stream_effects = [](StreamSinkEffects& effects) {
        effects.run_side_job = [](TaskFunction job) {
            job();
            return true;
        };
        effects.keep_warm = nullptr;
    };
    return hooks;
}

} // namespace korivane::test
