/*
 * Finds which key combinations another program holds and words a note about them for the next
 * model request. A combination is parsed into modifier bits and a key code, tried on the probe
 * and, if held, kept in the mutex-guarded cache; writing the note empties that cache.
 */
#include "desktop/held_keys.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::held_keys" };

// Expects a lower-case name, as parse_probe_combo passes it. Letters and digits are computed ("c"
// gives 0x43), and other names come from the table or the function-key rule.
std::optional<std::uint8_t> key_code(std::string const& name)
{
    if (name.size() == 1) {
        char const c = name[0];
        if (c >= 'a' && c <= 'z')
            return static_cast<std::uint8_t>(c - 'a' + 0x41);
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0' + 0x30);
    }
    // "+" and "=" share one code, so "ctrl++" and "ctrl+=" parse to equal combinations.
    static std::map<std::string, std::uint8_t, std::less<>> const named {
        { "+", 0xBB },      { ",", 0xBC },        { "-", 0xBD },         { ".", 0xBE },
        { "/", 0xBF },      { ";", 0xBA },        { "=", 0xBB },         { "backspace", 0x08 },
        { "tab", 0x09 },    { "enter", 0x0D },    { "esc", 0x1B },       { "space", 0x20 },
        { "pageup", 0x21 }, { "pagedown", 0x22 }, { "end", 0x23 },       { "home", 0x24 },
        { "left", 0x25 },   { "up", 0x26 },       { "right", 0x27 },     { "down", 0x28 },
        { "insert", 0x2D }, { "delete", 0x2E },   { "backquote", 0xC0 },
    };
    if (auto found = named.find(name); found != named.end())
        return found->second;
    // A lone "f" was already taken as a letter above. "f05" is cut to "5" and gives 0x6F + 5 =
    // 0x74; "f0" and "f25" fall outside the range and give none.
    if (name.size() >= 2 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Leading zeros are allowed, so the digits may be many; anything past 24 is not a key.
        auto digits = std::string_view(name).substr(1);
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        unsigned number = 0;
        if (digits.size() <= 2 &&
            std::from_chars(digits.data(), digits.data() + digits.size(), number).ec == std::errc() &&
            number >= 1 && number <= 24)
            return static_cast<std::uint8_t>(0x6F + number);
    }
    return std::nullopt;
}

std::string_view trim_ascii_end(std::string_view text)
{
    return unicode::trim_end(text);
}

} // namespace

std::optional<ProbeCombo> parse_probe_combo(std::string_view combo)
{
    // The pieces are views into the caller's text and are used only within this call.
    std::vector<std::string_view> pieces;
    std::string_view rest = combo;
    while (true) {
        auto const plus = rest.find('+');
        auto const piece = unicode::trim(rest.substr(0, plus));
        // Empty pieces are dropped, so a doubled or stray plus sign does not by itself reject the
        // combination.
        if (!piece.empty())
            pieces.push_back(piece);
        if (plus == std::string_view::npos)
            break;
        rest = rest.substr(plus + 1);
    }
    // Splitting at each plus loses a plus that is itself the key: "ctrl++" leaves just "ctrl", and
    // this adds "+" back as the last piece.
    if (trim_ascii_end(combo).ends_with("++"))
        pieces.push_back("+");
    if (pieces.size() < 2)
        return std::nullopt;

    ProbeCombo parsed;
    // Every piece but the last must be a modifier, so "p+ctrl" is rejected. A repeated modifier
    // sets the same bit again and changes nothing.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (equals_ignoring_ascii_case(pieces[i], "ctrl"))
            parsed.modifiers |= HOTKEY_MOD_CONTROL;
        else if (equals_ignoring_ascii_case(pieces[i], "alt"))
            parsed.modifiers |= HOTKEY_MOD_ALT;
        else if (equals_ignoring_ascii_case(pieces[i], "shift"))
            parsed.modifiers |= HOTKEY_MOD_SHIFT;
        else
            return std::nullopt;
    }
    auto const code = key_code(to_lower_ascii(pieces.back()));
    if (!code)
        return std::nullopt;
    parsed.virtual_key = *code;
    return parsed;
}

void HeldComboCache::add(std::vector<std::string> const& combos)
{
    std::lock_guard lock(m_mutex);
    // Compared as written, so "ctrl+p" and "Ctrl+P" are two entries.
    for (auto const& combo : combos)
        if (std::ranges::find(m_combos, combo) == m_combos.end())
            m_combos.push_back(combo);
}

std::vector<std::string> HeldComboCache::take()
{
    std::lock_guard lock(m_mutex);
    // Copying and emptying happen under one lock, so a combination added by another thread lands
    // either in this result or in the next one, never in neither.
    return std::exchange(m_combos, {});
}

std::vector<std::string> probe_held_combos(HotkeyProbe& probe, HeldComboCache& cache,
                                           std::vector<std::string> const& combos)
{
    std::vector<std::string> held;
    // A combination listed twice is tried twice and can appear twice in the result; the cache
    // keeps it once.
    for (auto const& combo : combos) {
        auto const parsed = parse_probe_combo(combo);
        if (!parsed)
            continue;
        // A trial that fails for any other reason than a holder tells nothing: the combo counts
        // as free.
        if (probe.try_combination(parsed->modifiers, parsed->virtual_key) != HotkeyTrial::held)
            continue;
        LOG.info("[hotkeys] a step names {}; another program holds it, so the key will not reach the app",
                 combo);
        held.push_back(combo);
    }
    if (!held.empty())
        cache.add(held);
    return held;
}

std::optional<std::string> held_keys_prompt_note(HeldComboCache& cache)
{
    // Taking empties the cache even if the request later fails; a combination is reported again
    // only after another probe finds it held.
    auto const taken = cache.take();
    if (taken.empty())
        return std::nullopt;
    std::string list;
    for (auto const& combo : taken) {
        if (!list.empty())
            list += ", ";
        list += combo_display_text(combo);
    }
    LOG.info("[hotkeys] reported to AI: {}", list);
    return fmt::format("\n[Keyboard] Another program on this computer holds {} for itself, so pressing it "
                       "never reaches the app. Do not ask for {} again; if a step needs what it does in the "
                       "app, give a way that does not use it.\n",
                       list, list);
}

// Splits at each plus and writes the plus back, so empty pieces survive: "ctrl++" becomes "Ctrl",
// "+", nothing, "+", nothing, which reads "Ctrl++". Special names match only in lower case and
// without spaces around them.
std::string combo_display_text(std::string_view combo)
{
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto const plus = combo.find('+', start);
        auto const piece =
            combo.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (piece == "backquote")
            out += "`";
        else if (piece == "pagedown")
            out += "Page Down";
        else if (piece == "pageup")
            out += "Page Up";
        else if (!piece.empty()) {
            out += piece;
            // The piece was just appended, so its first character sits piece.size() from the end.
            // Only a to z is raised: "f5" becomes "F5", and other characters stay as they are.
            auto& first = out[out.size() - piece.size()];
            if (first >= 'a' && first <= 'z')
                first = static_cast<char>(first - 'a' + 'A');
        }
        if (plus == std::string_view::npos)
            break;
        out += '+';
        start = plus + 1;
    }
    return out;
}

} // namespace korivane
