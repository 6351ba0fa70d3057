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
//
// Why every answer, a success too, travels as the text of the message handler's error reply
// (webkit_script_message_reply_return_error_message) and not as a value: WebKitGTK turns script
// messages into JavaScript values in a context of its own, which it drops after 10 s without a
// message and makes anew on the next one. A reply value has to be made in a context, and one made in
// the context of the message being answered, for a command that answered after such a quiet spell,
// left strings of the dropped context in the new one: the program crashed when WebKit let that one
// go. The error reply carries plain text and makes no value on our side. The bridge script in the
// page (page_bridge_script.cpp, ui/src/shell/ipc.ts) reads the envelope back from the rejection.
// This can go when WebKitGTK can reply with a value it makes itself from text or JSON (or makes
// the value in the context current when the reply is sent): then a resolved promise carries it.
std::string reply_envelope(CommandAnswer const& answer);

} // namespace korivane
