#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "app/command_dispatcher.h"
#include "util/result.h"

namespace korivane {

// What the user chose in the panel during this run that its page cannot keep by itself: a page
// that starts again (its web process ended) would otherwise come back on the saved settings and
// the first start's window. Held in memory only; the next run starts without it.
struct PanelRunChoices {
    // Whether captions are on, as the page works with it (the quick toggle is not saved by itself).
    bool caption_on = true;
    // The panel is collapsed to its icon.
    bool icon_mode = false;
    // Where the icon stands while a pop-out has grown its window (logical pixels); none otherwise.
    struct Place {
        int x = 0;
        int y = 0;
        bool operator==(Place const&) const = default;
    };
    std::optional<Place> icon_place;
    // The autopilot runs.
    bool autopilot_on = false;

    bool operator==(PanelRunChoices const&) const = default;
};

// The choices as `panel_run_choices` answers them (snake case), and as `remember_panel_choices`
// takes them (camelCase: captionOn, iconMode, iconPlace {x, y} or null, autopilotOn).
json::Value to_json(PanelRunChoices const& choices);
Result<PanelRunChoices> read_panel_run_choices(json::Value const& args, std::string_view command);

// The latest choices a panel page reported; none until a page has placed its window and reported.
// Thread-safe.
class PanelRunMemory {
public:
    void remember(PanelRunChoices choices);
    std::optional<PanelRunChoices> recalled() const;

private:
    mutable std::mutex m_mutex;
    std::optional<PanelRunChoices> m_choices;
};

// `panel_run_choices` and `remember_panel_choices`. Neither waits for start-up's state: a page that
// starts again asks before anything else it restores. A caption choice also becomes the look that an
// overlay page starting again draws in until the panel sends its own.
void add_panel_run_commands(CommandTable& table, std::shared_ptr<PanelRunMemory> memory);

} // namespace korivane
