#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "app/command_dispatcher.h"
#include "support/fake_app_handle.h"
#include "util/json/value.h"

namespace korivane::testing {

// Dispatches one command through the table as the panel would and hands back its answer to come,
// without waiting for it.
std::future<CommandAnswer> start_command(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                                         json::Value args = json::Value::object());
// Waits up to `limit` for an answer that start_command promised, running the main-thread work the
// command posts meanwhile; none when it did not come in time.
std::optional<CommandAnswer> wait_for_answer(FakeAppHandle& app, std::future<CommandAnswer>& answer,
                                             std::chrono::milliseconds limit);
// Dispatches one command through the table as the panel would and waits (up to 20 s) for its one
// answer, running the main-thread work the command posts meanwhile.
CommandAnswer call_command(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                           json::Value args = json::Value::object());
// The answer of a command expected to succeed, parsed.
json::Value answered_value(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                           json::Value args = json::Value::object());
// The error text of a command expected to be refused.
std::string refusal_text(CommandTable& commands, FakeAppHandle& app, std::string const& name,
                         json::Value args = json::Value::object());

} // namespace korivane::testing
