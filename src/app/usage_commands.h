#pragma once

#include <string>

#include "usage/usage.h"
#include "util/guarded.h"
#include "usage/usage_report.h"
#include "util/clock.h"

// The usage, local model list and clipboard commands of the panel.

namespace korivane {

class CommandTable;

// The usage report of the ledger rolled to the present, as its JSON text. The roll is not saved:
// the next recorded request or reset saves it. Never waits for a model exchange.
std::string get_usage(Guarded<UsageLedger>& ledger, Clock const& clock = SystemClock::instance());

// Starts the ledger afresh for today and saves it; answers JSON null. A model exchange under way
// books its tokens afterwards, into the fresh ledger.
std::string reset_usage(Guarded<UsageLedger>& ledger, Clock const& clock = SystemClock::instance());

// Registers `get_usage`, `reset_usage`, `list_ollama_models` and `copy_text` as tasks; the clipboard
// itself is written on the main thread.
void add_usage_commands(CommandTable& table);

} // namespace korivane
