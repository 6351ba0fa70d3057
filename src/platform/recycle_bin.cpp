/*
 * Passes absolute paths on to the given Trash and refuses others before calling it.
 */
#include "platform/recycle_bin.h"

namespace korivane {

Result<void> move_to_recycle_bin(Trash& trash, std::filesystem::path const& path)
{
    if (!path.is_absolute())
        return fail("not an absolute path: {}", path.string());
    return trash.move_to_trash(path);
}

} // namespace korivane
