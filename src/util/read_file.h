#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace korivane {

// The whole contents of a file as bytes; nothing when it does not exist; otherwise the operating
// system's error text (a folder gives "Is a directory"). Never throws.
Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path);

} // namespace korivane
