#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "locator/adapters/app_adapter.h"
#include "packs/pack.h"
#include "platform/env.h"
#include "util/clock.h"

// The installer of the Blender bridge add-on: the Blender pack ships `korivane_bridge.py`; this puts
// it into Blender's per-version add-on folders and tells the panel whether an install or update is
// worth offering for the user's Blender window.
namespace korivane {

struct BlenderInstall {
    std::string blender_version;
    std::string addons_dir;
    std::optional<std::int64_t> installed_version;

    bool operator==(BlenderInstall const&) const = default;
};

struct BlenderAddonStatus {
    std::optional<std::int64_t> pack_version;
    bool available = false;
    std::optional<std::string> target_version;
    std::optional<std::int64_t> target_installed_version;
    std::vector<BlenderInstall> installs;
    bool needs_action = false;
    std::optional<std::int64_t> running_version;
};

struct BlenderAddonInstallResult {
    std::vector<std::string> installed;
    std::vector<std::string> errors;
    bool needs_enable = false;
};

// Compact JSON with the fields in their order.
std::string to_json_text(BlenderAddonStatus const& status);
std::string to_json_text(BlenderAddonInstallResult const& result);

// Blender's settings root: $XDG_CONFIG_HOME/blender, else ~/.config/blender; none without either.
std::optional<std::filesystem::path> blender_settings_root(Env const& env);

// The version folders under the root (names whose part before the first "." is a number of at least
// 3), sorted by name byte for byte.
std::vector<std::pair<std::string, std::filesystem::path>> find_blender_versions(Env const& env);

// The integer of the first `BRIDGE_VERSION = n` line; none when that line is malformed or missing.
std::optional<std::int64_t> read_bridge_version(std::filesystem::path const& file);

std::optional<std::string> blender_version_from_title(std::string_view title);
// The highest "major.minor" sub-folder holding `datafiles` beside the executable, or in
// ../share/blender when the executable lies in a `bin` folder.
std::optional<std::string> blender_version_from_exe(std::filesystem::path const& exe);
std::optional<std::string> blender_version_of_window(Windows& windows, std::optional<WindowId> window);

BlenderAddonStatus blender_addon_report(Env const& env,
                                        std::optional<std::filesystem::path> const& pack_folder,
                                        std::optional<std::string> const& target_version);
BlenderAddonInstallResult install_blender_bridge(Env const& env,
                                                 std::optional<std::filesystem::path> const& pack_folder,
                                                 std::optional<std::string> const& target_version);

// The folder of the first pack whose id is "blender".
std::optional<std::filesystem::path> blender_pack_folder(std::vector<Pack> const& packs);

// The two commands' bodies. Blocking (file system, and for the status the bridge probe, which gives
// up at its deadline on `clock`).
BlenderAddonStatus blender_addon_status(Env const& env, Windows& windows, std::vector<Pack> const& packs,
                                        std::optional<WindowId> window,
                                        std::uint16_t bridge_port = BLENDER_BRIDGE_PORT,
                                        Clock const& clock = SystemClock::instance());
BlenderAddonInstallResult install_blender_addon(Env const& env, Windows& windows,
                                                std::vector<Pack> const& packs,
                                                std::optional<WindowId> window);

} // namespace korivane
