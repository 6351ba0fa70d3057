/*
 * Keeps the panel page's latest choices in memory and exposes them through two commands. One
 * parses a report from the page, passes its caption choice to the overlay and stores the whole;
 * the other answers with what was stored, or null before the first report. Both commands share one
 * PanelRunMemory, whose mutex guards the stored value.
 */
#include "app/panel_run_choices.h"

#include "app/app_state.h"
#include "app/command_args.h"

namespace korivane {

json::Value to_json(PanelRunChoices const& choices)
{
    // Stays null without a place, so the reply has the icon_place key either way.
    json::Value place = nullptr;
    if (choices.icon_place)
        place = json::Value { { "x", choices.icon_place->x }, { "y", choices.icon_place->y } };
    return json::Value { { "caption_on", choices.caption_on },
                         { "icon_mode", choices.icon_mode },
                         { "icon_place", std::move(place) },
                         { "autopilot_on", choices.autopilot_on } };
}

namespace {

Result<std::optional<PanelRunChoices::Place>> read_place(json::Value const& args, std::string_view command)
{
    // Relies on the caller having checked that args is an object. A missing iconPlace and an
    // explicit null both mean no place.
    auto const found = args.find("iconPlace");
    if (found == args.end() || found->is_null())
        return std::optional<PanelRunChoices::Place>();
    // An error in either coordinate refuses the whole report, so half a place is never stored.
    auto const x = TRY(typed_command_arg<int>(*found, command, "x"));
    auto const y = TRY(typed_command_arg<int>(*found, command, "y"));
    return PanelRunChoices::Place { x, y };
}

} // namespace

Result<PanelRunChoices> read_panel_run_choices(json::Value const& args, std::string_view command)
{
    if (!args.is_object())
        return fail("command {} needs its arguments as an object", command);
    PanelRunChoices choices;
    choices.caption_on = TRY(typed_command_arg<bool>(args, command, "captionOn"));
    choices.icon_mode = TRY(typed_command_arg<bool>(args, command, "iconMode"));
    choices.icon_place = TRY(read_place(args, command));
    choices.autopilot_on = TRY(typed_command_arg<bool>(args, command, "autopilotOn"));
    return choices;
}

void PanelRunMemory::remember(PanelRunChoices choices)
{
    std::lock_guard lock(m_mutex);
    m_choices = std::move(choices);
}

std::optional<PanelRunChoices> PanelRunMemory::recalled() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made while the lock is held, so the caller can read it freely while another
    // thread stores new choices.
    return m_choices;
}

void add_panel_run_commands(CommandTable& table, std::shared_ptr<PanelRunMemory> memory)
{
    // Both bodies capture the shared pointer by value, which keeps the memory alive as long as
    // either of them exists.
    table.add_sync("panel_run_choices", [memory](Invocation const&, AppHandle&) -> Result<JsonReply> {
        auto const choices = memory->recalled();
        return choices ? JsonReply::of(to_json(*choices)) : JsonReply::null();
    });
    table.add_sync("remember_panel_choices",
                   [memory](Invocation const& invocation, AppHandle& app) -> Result<JsonReply> {
                       // Parsed in full before anything changes: a refused report leaves the
                       // overlay and the remembered choices as they were.
                       auto choices = TRY(read_panel_run_choices(invocation.args, invocation.command));
                       // Before start-up has loaded the state the overlay has no look to keep yet;
                       // the saved one it then loads is sent again by the panel.
                       if (auto state = app.state().get<AppState>())
                           state->tracker->overlay.keep_caption_choice(choices.caption_on);
                       memory->remember(std::move(choices));
                       return JsonReply::null();
                   });
}

} // namespace korivane
