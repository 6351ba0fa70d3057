/*
 * Builds pack folders, manifest texts and guide files on disk for the pack tests.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace korivane::testing {

inline std::filesystem::path manifest_fixture(std::string_view name)
{
    return std::filesystem::path(KORIVANE_TEST_DATA_DIR) / "packs" / "manifests" /
           (std::string(name) + ".json");
}

inline void write_text(std::filesystem::path const& path, std::string_view text)
{
    // Missing parent folders are created first, since opening a file stream does not create them.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends as given, and the file is closed when the statement ends.
    std::ofstream(path, std::ios::binary) << text;
}

// A pack folder `root/folder` with the given manifest text.
inline std::filesystem::path add_pack(std::filesystem::path const& root, std::string const& folder,
                                      std::string_view manifest)
{
    write_text(root / folder / "pack.json", manifest);
    return root / folder;
}

// Nothing is escaped, so a backslash or quote in the pattern must already be written for JSON;
// extra holds whole members without a leading comma.
inline std::string pack_json(std::string_view id, std::string_view pattern, int priority = 0,
                             std::string_view extra = "")
{
    std::string text = "{ \"id\": \"" + std::string(id) + "\", \"window_title_pattern\": \"" +
                       std::string(pattern) + "\", \"priority\": " + std::to_string(priority);
    if (!extra.empty())
        text += ", " + std::string(extra);
    return text + " }";
}

} // namespace korivane::testing
