/*
 * Formats an optional text for log lines, keeping an absent text distinct from an empty one.
 */
#include "router/clients/debug_text.h"

#include "util/json/format.h"

namespace korivane {

std::string optional_debug_text(std::optional<std::string_view> text)
{
    if (!text)
        return "None";
    return "Some(" + json::quoted_for_message(*text) + ")";
}

} // namespace korivane
