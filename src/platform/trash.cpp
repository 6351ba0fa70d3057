/*
 * Builds the shared trash error from the path and the message.
 */
#include "platform/trash.h"

namespace korivane {

Error trash_error(std::filesystem::path const& path, std::string_view message)
{
    return Error::format("trash failed for {}: {}", path.string(), message);
}

} // namespace korivane
