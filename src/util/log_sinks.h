#pragma once

#include <memory>

#include <spdlog/sinks/sink.h>

namespace korivane::log {

// Installs a sink that receives every line from now on. Sinks format with the pattern they were
// given; the target is the logger name (%n in spdlog patterns).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(std::shared_ptr<spdlog::sinks::sink> const& sink);

} // namespace korivane::log
