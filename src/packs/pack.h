#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex.h"
#include "util/result.h"

// Packs: one folder per application with a `pack.json` manifest and an optional `icons` folder,
// from the user's data folder and from the folder shipped with the program.
namespace korivane {

struct ElementHint {
    std::string name;
    // A word for the part of the window where the element sits ("top-left", "bottom" …).
    std::string region;
    std::string role;

    bool operator==(ElementHint const&) const = default;
};

struct PackManifest {
    std::string id;
    std::string name;
    std::string version;
    std::string target_app;
    std::string window_title_pattern;
    // Lower values come first.
    std::int32_t priority = 0;
    std::string system_prompt_injection;
    // Key combination → meaning, in byte order of the keys.
    std::map<std::string, std::string> shortcuts;
    std::vector<ElementHint> element_hints;
    // The display scale at which the icon images were captured.
    float authoring_scale = 1.0f;
    std::vector<std::string> starter_tasks;

    bool operator==(PackManifest const&) const = default;
};

enum class PackSource { User, Bundled };
// "User" or "Bundled".
std::string_view pack_source_name(PackSource source);

struct PackIcon {
    // The file name without its extension, ASCII letters lower-cased.
    std::string stem;
    std::filesystem::path path;

    bool operator==(PackIcon const&) const = default;
};

struct Pack {
    PackManifest manifest;
    // The folder that holds `pack.json`.
    std::filesystem::path folder;
    PackSource source = PackSource::User;
    // In the order the `icons` folder listed them; the images are not read here.
    std::vector<PackIcon> icons;
    // `window_title_pattern`, compiled once with the engine's defaults: case-sensitive unless the
    // pattern starts with "(?i)", searched anywhere in a title.
    Regex title_regex;
};

// Reads a manifest: a repeated key is an error (inside `shortcuts` the last value wins), null is
// accepted for no field, `priority` must be an integer within the signed 32-bit range, and text
// that is not UTF-8 or begins with a byte-order mark is refused.
Result<PackManifest> parse_pack_manifest(std::string_view text);

// Reads every pack of both roots once (the user's first), drops bad packs with a warning and packs
// whose id an earlier pack already has, and returns them in order of precedence: by priority,
// ties in root order and then listing order. Never fails.
std::vector<Pack> load_packs(std::optional<std::filesystem::path> const& user_root,
                             std::optional<std::filesystem::path> const& resource_root);

} // namespace korivane
