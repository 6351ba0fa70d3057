#pragma once

#include <memory>

#include "app/command_dispatcher.h"
#include "app/window_startup.h"
#include "platform/platform.h"

namespace korivane {

// Every command the program's pages may call. The platform must outlive the table.
std::shared_ptr<CommandTable> make_program_commands(Platform& platform,
                                                    std::shared_ptr<OverlayReadiness> readiness);

} // namespace korivane
