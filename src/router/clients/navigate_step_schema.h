#pragma once

#include "util/json/value.h"

// The one JSON Schema of the model's answer (the arguments of a navigate_step call) in the forms
// the providers take it. Every call builds a fresh value the caller owns and may change; a client
// that asks for expected results applies add_expected_result_property to it once, right after
// building it. Pure and thread-safe.
namespace korivane {

// {"type": "function", "function": {...}}: the chat-completions tool, as the hosted relay sends it.
json::Value build_navigate_step_tool();
// The Responses interface's flat tool: "type" beside the "name", "description" and "parameters" of
// a chat-completions tool's "function" (taken after any expected-result addition).
json::Value flat_navigate_step_tool(json::Value const& chat_tool);
json::Value build_anthropic_navigate_step_tool();
json::Value build_gemini_navigate_step_declaration();
// Ollama's answer format: a smaller schema of its own, with limits and no descriptions.
json::Value build_ollama_format_schema();

} // namespace korivane
