#include "platform/linux/linux_platform.h"

#include "platform/linux/gio_trash.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_paths.h"

namespace korivane {

Platform make_linux_platform()
{
    Platform platform;
    platform.env = std::make_unique<LinuxEnv>();
    platform.paths = std::make_unique<LinuxPaths>(*platform.env);
    platform.trash = std::make_unique<GioTrash>();
    return platform;
}

} // namespace korivane
