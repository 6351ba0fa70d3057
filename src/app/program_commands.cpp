#include "app/program_commands.h"

#include "app/account_commands.h"
#include "app/build_commands.h"
#include "app/desktop_commands.h"
#include "app/diagnostics_commands.h"
#include "app/history_commands.h"
#include "app/guide_command.h"
#include "app/pack_commands.h"
#include "app/settings_commands.h"
#include "app/target_window_commands.h"
#include "app/usage_commands.h"

namespace korivane {

std::shared_ptr<CommandTable> make_program_commands(Platform& platform,
                                                    std::shared_ptr<OverlayReadiness> readiness)
{
    auto commands = std::make_shared<CommandTable>();
    add_window_startup_commands(*commands, std::move(readiness));
    add_build_commands(*commands, *platform.env);
    add_settings_commands(*commands, platform);
    add_usage_commands(*commands);
    add_desktop_commands(*commands, platform);
    add_pack_commands(*commands, platform);
    add_diagnostics_commands(*commands, platform);
    add_target_window_commands(*commands, platform);
    add_history_commands(*commands, platform);
    add_account_commands(*commands);
    add_guide_command(*commands, platform);
    return commands;
}

} // namespace korivane
