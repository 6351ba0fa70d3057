/*
 * Assembles the guide text in a fixed order: a header with the application's name, the trimmed
 * guide, then the shortcut list. The last two parts appear only when they have content.
 */
#include "prompt/app_guide.h"

#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::string_view UNNAMED_APP = "this application";

constexpr std::string_view SHORTCUT_INTRODUCTION =
    "Keyboard shortcuts for this app \u2014 when one matches the user's goal, instruct them to press it and "
    "put the key combo in the instruction (NOT the clipboard \u2014 shortcuts are pressed, not pasted), "
    "instead of pointing at a button:\n";

constexpr std::string_view SHORTCUT_BULLET = "  \u2022 ";

} // namespace

std::string app_guide_block(std::string_view app_name, std::string_view guide_text,
                            std::map<std::string, std::string> const& shortcuts)
{
    auto const guide = unicode::trim(guide_text);
    // A name alone yields no block, and a guide of nothing but whitespace counts as absent.
    if (guide.empty() && shortcuts.empty())
        return {};

    auto app = unicode::trim(app_name);
    if (app.empty())
        app = UNNAMED_APP;

    std::string block = "\n[App Guide: ";
    block += app;
    block += "]\n";
    if (!guide.empty()) {
        block += guide;
        block += '\n';
    }
    if (!shortcuts.empty()) {
        block += SHORTCUT_INTRODUCTION;
        // std::map<std::string, …> compares keys as unsigned bytes, which is the listing order.
        for (auto const& [keys, meaning] : shortcuts) {
            // Each shortcut takes one line: "Ctrl+S" mapped to "save" becomes the bullet, then
            // "Ctrl+S: save".
            block += SHORTCUT_BULLET;
            block += keys;
            block += ": ";
            block += meaning;
            block += '\n';
        }
    }
    return block;
}

} // namespace korivane
