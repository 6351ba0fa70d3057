#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korivane::test {

// The folder of recorded provider streams (real wire bytes) beside the clone, read in place.
std::filesystem::path provider_streams_dir();
// One recorded stream of that folder, whole.
std::string provider_stream(std::string_view file_name);

} // namespace korivane::test
