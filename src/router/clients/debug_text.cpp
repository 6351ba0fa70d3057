#include "router/clients/debug_text.h"

namespace korivane {

std::string optional_debug_text(std::optional<std::string_view> text)
{
    if (!text)
        return "None";
    std::string out = "Some(\"";
    for (char c : *text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += "\")";
    return out;
}

} // namespace korivane
