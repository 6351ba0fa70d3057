#pragma once

#include <filesystem>
#include <optional>

#include "platform/env.h"

namespace korivane {

inline constexpr char const* APP_IDENTIFIER = "com.korivane.app";

// Where the program keeps and finds its files. Safe from any thread; every answer is worked out
// once, on first use, and stays the same for the life of the process.
class Paths {
public:
    virtual ~Paths() = default;

    // The isolated data folder: KORIVANE_DATA_DIR when it holds an absolute path, else absent.
    virtual std::optional<std::filesystem::path> isolated_data_dir() const = 0;
    // The isolated data folder, else the application's folder under the per-user data folder
    // ($XDG_DATA_HOME, by default ~/.local/share, joined with APP_IDENTIFIER), else the working
    // folder. Not created here.
    virtual std::filesystem::path data_dir() const = 0;
    // "logs" in the data folder.
    virtual std::filesystem::path log_dir() const = 0;
    // The user's home folder ($HOME when it is absolute, else the password database), absent when
    // neither names one.
    virtual std::optional<std::filesystem::path> home_dir() const = 0;
    // The user's Documents folder, absent when there is no home folder.
    virtual std::optional<std::filesystem::path> documents_dir() const = 0;
    // The folder of the files shipped with the program, absent when it cannot be found.
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;
    // Where earlier versions kept their data: the application's folder under the per-user
    // configuration folder ($XDG_CONFIG_HOME, by default ~/.config); absent without a home folder.
    virtual std::optional<std::filesystem::path> legacy_data_dir() const = 0;
};

// KORIVANE_DATA_DIR as an isolated data folder: kept only when it is set, valid UTF-8 and an
// absolute path.
std::optional<std::filesystem::path> isolated_data_dir_from(Env const& env);

} // namespace korivane
