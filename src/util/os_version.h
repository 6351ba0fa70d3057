#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korivane {

// The operating system's name for the prompt's "[System]" line: the distribution's PRETTY_NAME
// from os-release ("Debian GNU/Linux 12 (bookworm)"), else the kernel's name and release as
// `uname -sr` gives them ("Linux 6.1.0-18-amd64"); absent when neither can be read.
std::optional<std::string> os_version_name();

// PRETTY_NAME from the text of an os-release file, unquoted; absent when missing or empty.
std::optional<std::string> pretty_name_from_os_release(std::string_view text);

// The name the same line carries on Windows, from the major version and build number that
// RtlGetVersion reports: "Windows 11 (build 22631)", "Windows 10 (build 19045)" …
std::string windows_version_name(std::uint32_t major_version, std::uint32_t build_number);

} // namespace korivane
