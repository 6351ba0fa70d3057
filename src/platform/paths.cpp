/*
 * Reads one environment override for the data folder; a relative or empty value counts as not set.
 */
#include "platform/paths.h"

namespace korivane {

std::optional<std::filesystem::path> isolated_data_dir_from(Env const& env)
{
    auto const value = env.get("KORIVANE_DATA_DIR");
    if (!value)
        return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace korivane
