#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace korivane {

inline constexpr std::chrono::seconds OLLAMA_TAGS_TIMEOUT { 5 };

// The models an Ollama server has installed (GET <base>/api/tags), names in ascending byte order,
// repeats kept. Trailing slashes of the base address are dropped; nothing else is changed. A reply
// without a `models` list is an empty list. Blocking for up to five seconds: call from a worker.
// Errors: the HTTP client's own text (naming the request address), or
// "Ollama server returned <status> <reason>".
Result<std::vector<std::string>> list_ollama_models(std::string_view base_url);

} // namespace korivane
