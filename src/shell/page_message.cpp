/*
 * Translates between the text a page exchanges with the shell and the shell's own types. A posted
 * message becomes a PageRequest, its command can be split into group and operation, and a
 * CommandAnswer is written back as an envelope. The functions keep no state, and parsing checks
 * only the message's shape: the key is copied out, not compared.
 */
#include "shell/page_message.h"

namespace korivane {

std::string page_uri(std::string_view page_path)
{
    while (!page_path.empty() && page_path.front() == '/')
        page_path.remove_prefix(1);
    return fmt::format("{}/{}", PAGE_ORIGIN, page_path);
}

bool is_own_page_uri(std::string_view uri)
{
    // The origin must be followed by the path (or nothing): "korivane://localhost.evil/" is not ours.
    if (!uri.starts_with(PAGE_ORIGIN))
        return false;
    auto rest = uri.substr(PAGE_ORIGIN.size());
    return rest.empty() || rest.front() == '/';
}

Result<PageRequest> parse_page_request(std::string_view message)
{
    // With exceptions off, malformed text yields a discarded value, which the next test turns into
    // an error.
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return fail("the page sent a message that is not a JSON object");
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<std::string const&>().empty())
        return fail("the page's message names no command");
    PageRequest request;
    request.cmd = cmd->get<std::string>();
    if (auto args = parsed.find("args"); args != parsed.end())
        request.args = *args;
    // A key that is not a string counts as absent and leaves the field empty.
    if (auto key = parsed.find("key"); key != parsed.end() && key->is_string())
        request.key = key->get<std::string>();
    return request;
}

std::optional<OperationName> parse_operation_name(std::string_view cmd)
{
    constexpr std::string_view PREFIX = "plugin:";
    if (!cmd.starts_with(PREFIX))
        return std::nullopt;
    auto rest = cmd.substr(PREFIX.size());
    auto bar = rest.find('|');
    // Both halves must be non-empty. Only the first bar splits: "plugin:a|b|c" gives group "a",
    // operation "b|c".
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
        return std::nullopt;
    return OperationName { std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)) };
}

bool names_shell_operation(std::string_view cmd)
{
    return cmd.starts_with("plugin:");
}

std::string reply_envelope(CommandAnswer const& answer)
{
    // The answer's json is pasted in unescaped, so it must already be JSON text; the code is plain
    // text and is encoded here.
    if (answer.ok)
        return fmt::format(R"({{"ok":true,"value":{}}})", answer.json);
    if (!answer.code.empty())
        return fmt::format(R"({{"ok":false,"error":{},"code":{}}})", answer.json,
                           JsonReply::dump_lenient(answer.code));
    return fmt::format(R"({{"ok":false,"error":{}}})", answer.json);
}

} // namespace korivane
