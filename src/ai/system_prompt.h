#pragma once

#include "ai/prompt_text.h"

namespace korivane {

// The system text of one guidance request. Rules 2 and 3 take the screen-first or the
// trust-confirmations wording as `screen_first_wording` says; with `expected_result` on, rule 19 is
// added after rule 18. The default (screen-first, no expected result) hands out the constant itself.
// Safe from any thread.
PromptText build_system_prompt(bool expected_result);

// The process-wide choice of wording for rules 2 and 3 (on by default). Set once, from the
// SCREEN_FIRST_RULES switch, when the router is created at start-up and before any request runs; a
// change of the switch takes effect at the next start. Logs which wording is in force.
void configure_screen_first_wording(bool on);
bool screen_first_wording();

// Logged by whoever builds a model client with the EXPECTED_RESULT switch on; says nothing when off.
void log_expected_result_switch(bool on);

} // namespace korivane
