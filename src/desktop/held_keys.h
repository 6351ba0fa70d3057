#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkey_probe.h"

namespace korivane {

// The id every trial registration uses; each trial is released before the next one starts.
inline constexpr int PROBE_HOTKEY_ID = 0x4E56;

// A combination as the panel writes it ("ctrl+shift+p", "ctrl++"), read into hotkey terms.
struct ProbeCombo {
    unsigned modifiers = 0;
    std::uint8_t virtual_key = 0;

    bool operator==(ProbeCombo const&) const = default;
};

// None for a combination that is never tried: a key alone, a modifier other than ctrl, alt and
// shift, or a key name outside the probe's table.
std::optional<ProbeCombo> parse_probe_combo(std::string_view combo);

// The combinations found held since the last model request, each once, in the order first found.
// Shared by the probe command and the guidance flows.
class HeldComboCache {
public:
    void add(std::vector<std::string> const& combos);
    std::vector<std::string> take();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_combos;
};

// The given combinations that another program holds, as received and in input order; they are
// remembered in the cache for the next prompt note. Blocking: one display round trip per combo.
std::vector<std::string> probe_held_combos(HotkeyProbe& probe, HeldComboCache& cache,
                                           std::vector<std::string> const& combos);

// The "[Keyboard]" note for the next model request, once per held combination; empties the cache.
std::optional<std::string> held_keys_prompt_note(HeldComboCache& cache);

// "ctrl+shift+p" shows as "Ctrl+Shift+P", "ctrl+backquote" as "Ctrl+`".
std::string combo_display_text(std::string_view combo);

} // namespace korivane
