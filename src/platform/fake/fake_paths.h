#pragma once

#include "platform/paths.h"

namespace korivane {

// Paths the test chooses (usually inside a temporary folder). Set them before the code under test
// runs; log_dir is "logs" in data_dir.
class FakePaths final : public Paths {
public:
    std::optional<std::filesystem::path> isolated;
    std::filesystem::path data;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> documents;
    std::optional<std::filesystem::path> resources;
    std::optional<std::filesystem::path> legacy;

    std::optional<std::filesystem::path> isolated_data_dir() const override { return isolated; }
    std::filesystem::path data_dir() const override { return data; }
    std::filesystem::path log_dir() const override { return data / "logs"; }
    std::optional<std::filesystem::path> home_dir() const override { return home; }
    std::optional<std::filesystem::path> documents_dir() const override { return documents; }
    std::optional<std::filesystem::path> resource_dir() const override { return resources; }
    std::optional<std::filesystem::path> legacy_data_dir() const override { return legacy; }
};

} // namespace korivane
