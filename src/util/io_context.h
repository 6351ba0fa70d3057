#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace korivane {

// The place in front of an I/O error, so that every such failure says where: "cannot create
// {folder}: {reason}" and "cannot write {file}: {reason}", the reason kept as the cause. A path that
// is not valid UTF-8 shows U+FFFD for the bad bytes.
Error cannot_create(std::filesystem::path const& folder, std::string_view reason);
Error cannot_write(std::filesystem::path const& file, std::string_view reason);

} // namespace korivane
