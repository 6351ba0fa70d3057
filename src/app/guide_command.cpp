#include "app/guide_command.h"

#include "app/command_args.h"
#include "app/process_start.h"
#include "desktop/window_primitives.h"
#include "guide/flow_context.h"
#include "locator/candidates.h"
#include "packs/learning.h"
#include "packs/pack_match.h"

namespace korivane {

GuideHooks program_guide_hooks(AppState& state, Platform& platform)
{
    GuideHooks hooks;
    hooks.prompt.pack_block = [&state](std::string_view title) {
        return pack_guide_block(state.packs, title);
    };
    hooks.prompt.learned_block = [&state](WindowIdentity const& identity, std::string_view query,
                                          std::string_view session_id) {
        return state.learned_notes.prompt_block(identity, query, session_id);
    };
    hooks.prompt.record_clicks = [&state](WindowIdentity const& identity,
                                          std::vector<ClickRecord> const& clicks) {
        state.learned_notes.record_click(identity, clicks, local_date_today(SystemClock::instance()));
    };
    hooks.apply_pack = [&state](LocateRequest& request, std::optional<std::string_view> title,
                                std::string_view target_text) {
        apply_pack_to_locate_request(request, state.packs, title, target_text);
    };
    hooks.reset_learning = [&state] { state.learned_notes.reset_pending(); };
    hooks.accept_app_note = [&state](WindowIdentity const& identity, std::string_view app_note) {
        state.learned_notes.accept_line(identity, app_note);
    };
    hooks.record_step = [&state](WindowIdentity const& identity,
                                 std::optional<std::string> const& target_text, bool located,
                                 std::optional<std::vector<std::string>> const& element_names) {
        state.learned_notes.record_step(
            identity, target_text ? std::optional<std::string_view>(*target_text) : std::nullopt, located,
            element_names, local_date_today(SystemClock::instance()));
    };
    hooks.candidates.read_back =
        [&platform](std::optional<WindowId> window) -> std::optional<CandidateReadback> {
        auto readback = focus_selection_candidates(*platform.windows, *platform.a11y, window);
        if (!readback)
            return std::nullopt;
        return CandidateReadback { readback->rect, std::move(readback->method) };
    };
    hooks.candidates.pick = [](Rect const& rect, std::span<Rect const> boxes) {
        return pick_candidate_for_bbox(rect, boxes);
    };
    return hooks;
}

void add_guide_command(CommandTable& table, Platform& platform)
{
    table.add_task("guide", [&platform](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
        auto state = TRY(require_app_state(app, invocation.command));
        GuideArgs args;
        args.task = TRY(text_command_arg(invocation.args, invocation.command, "task"));
        args.is_reply = TRY(typed_command_arg<bool>(invocation.args, invocation.command, "isReply"));
        args.advance = TRY(optional_command_arg<std::string>(invocation.args, invocation.command, "advance"));

        auto flow = flow_context(*state, app, platform);
        auto const outcome =
            run_guidance_request(flow, program_guide_hooks(*state, platform), std::move(args));
        append_step_feed(process_start::step_feed_file(*platform.env), "guide", outcome);
        if (!outcome)
            return std::unexpected(outcome.error());
        return JsonReply::raw(encode_step_response(*outcome));
    });
}

} // namespace korivane
