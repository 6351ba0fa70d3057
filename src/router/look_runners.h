#pragma once

#include "platform/ocr_engine.h"
#include "router/clients/chat_client.h"
#include "router/clients/gemini_client.h"
#include "router/look_tool_run.h"

// The look tools as the two clients that offer them call them: each client has its own shape of
// reply, and both are served by run_look_tool.
namespace korivane {

// read_text's recogniser: the platform's engine with the user's languages, no target text.
// The engine must outlive every runner built over it.
TextRecognizer ocr_text_recognizer(OcrEngine& engine);

GeminiLookRunner gemini_look_runner(LookServices services);
LookRunner responses_look_runner(LookServices services);

} // namespace korivane
