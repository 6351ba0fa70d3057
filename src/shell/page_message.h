#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"
#include "util/result.h"

namespace korivane {

// The scheme and origin under which the shell serves its own pages. Only pages from this origin may
// invoke anything.
inline constexpr std::string_view PAGE_SCHEME = "korivane";
inline constexpr std::string_view PAGE_ORIGIN = "korivane://localhost";

// The address of a page path from the web-file table ("index.html", "/overlay.html").
std::string page_uri(std::string_view page_path);
bool is_own_page_uri(std::string_view uri);

// What a page posts through the bridge: {"cmd": name, "args": {...}, "key": frame key}.
struct PageRequest {
    std::string cmd;
    nlohmann::json args;
    // The key the bridge script was given; empty when the message carries none.
    std::string key;
};
Result<PageRequest> parse_page_request(std::string_view message);

// A shell operation named "plugin:<group>|<operation>".
struct OperationName {
    std::string group;
    std::string operation;
};
std::optional<OperationName> parse_operation_name(std::string_view cmd);
bool names_shell_operation(std::string_view cmd);

// The bridge's reply to a page: {"ok":true,"value":…} or {"ok":false,"error":…}; the page's promise
// resolves with the value or rejects with the error.
std::string reply_envelope(CommandAnswer const& answer);

} // namespace korivane
