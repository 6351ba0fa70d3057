#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace korivane {

// The chunk callback of one guidance request: a new piece of the first step's instruction and the
// number of step instructions begun so far. Called on the request's own task, in stream order.
using StreamChunkCallback = std::function<void(std::string_view piece, std::int64_t steps_seen)>;

} // namespace korivane
