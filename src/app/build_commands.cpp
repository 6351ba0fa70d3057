/*
 * Registers three commands that answer on the calling thread: one asks the application to exit,
 * the other two answer booleans. The packaging answer comes from environment variables and a
 * marker file, and is worked out afresh at each call rather than stored at registration.
 */
#include "app/build_commands.h"

#include <filesystem>

#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// A variable that is set but empty counts as unset.
bool set_and_not_empty(Env const& env, char const* name)
{
    auto value = env.get(name);
    return value && !value->empty();
}

} // namespace

bool is_packaged(Env const& env)
{
    // Passing an error code keeps the file test from throwing; a path that cannot be examined then
    // counts as absent.
    std::error_code ignored;
    bool const packaged = set_and_not_empty(env, "FLATPAK_ID") || set_and_not_empty(env, "SNAP") ||
                          std::filesystem::exists("/.flatpak-info", ignored);
    LOG.info("[packaging] running_packaged={} (self-updater {} )", packaged,
             packaged ? "DISABLED — Store build" : "enabled");
    return packaged;
}

void add_build_commands(CommandTable& table, Env const& env)
{
    table.add_sync("exit_for_update", [](Invocation const&, AppHandle& app) -> Result<JsonReply> {
        LOG.info("exit_for_update invoked — exiting so the installer can replace binary");
        app.exit(0);
        return JsonReply::null();
    });
    table.add_sync("is_packaged", [&env](Invocation const&, AppHandle&) -> Result<JsonReply> {
        return JsonReply::of(is_packaged(env));
    });
    // A development build would answer true; the panel then keeps self-update off.
    table.add_sync("is_dev_build",
                   [](Invocation const&, AppHandle&) -> Result<JsonReply> { return JsonReply::of(false); });
}

} // namespace korivane
