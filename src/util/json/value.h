#pragma once

#include <nlohmann/json.hpp>

namespace korivane::json {

// A generic JSON value. nlohmann's default object type is a std::map, so the members of an object
// are kept, and written, in ascending byte order of their keys.
using Value = nlohmann::json;

} // namespace korivane::json
