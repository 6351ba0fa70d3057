#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Environment reads and the per-user XDG folders that start-up needs. These few lookups stand in for
// the platform's environment and folder ports and move behind them once those exist.
namespace korivane::user_folders {

// The variable's value, or nothing when it is not set.
std::optional<std::string> env(char const* name);

// $XDG_DATA_HOME, else ~/.local/share (the local application-data folder).
std::optional<std::filesystem::path> local_data_root();
// $XDG_CONFIG_HOME, else ~/.config (the roaming application-data folder).
std::optional<std::filesystem::path> roaming_data_root();
// $XDG_STATE_HOME, else ~/.local/state (where per-application logs belong).
std::optional<std::filesystem::path> state_root();
// The folder holding the running executable.
std::optional<std::filesystem::path> executable_dir();

} // namespace korivane::user_folders
