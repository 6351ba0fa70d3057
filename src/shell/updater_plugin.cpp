#include "shell/app_config.h"
#include "shell/log_files.h"
#include "shell/shell_plugins.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { UPDATER_LOG_TARGET };

// The self-update facility's configuration: where manifests come from and the key packages must be
// signed with. Checking and installing come with the panel's update flow.
class UpdaterPlugin final : public ShellPlugin {
public:
    std::string_view group() const override { return "updater"; }

    void attach(PluginHost& host) override
    {
        auto const& updater = host.config().updater;
        for (std::size_t i = 0; i < updater.endpoints.size(); ++i)
            LOG.debug("updater: endpoint {}: {}", i + 1, updater.endpoints[i]);
        LOG.debug("updater: public key of {} characters", updater.pubkey.size());
    }

    void call(std::string_view operation, nlohmann::json const&, std::string_view,
              Responder responder) override
    {
        LOG.debug("updater: {} asked for, but this build cannot update itself yet", operation);
        responder.reject("checking for and installing updates is not available in this build yet");
    }
};

class LogFilesPlugin final : public ShellPlugin {
public:
    explicit LogFilesPlugin(std::filesystem::path const& folder) { install_log_files(folder); }
    std::string_view group() const override { return "log"; }
    void call(std::string_view operation, nlohmann::json const&, std::string_view,
              Responder responder) override
    {
        responder.reject(fmt::format("plugin:log|{} is not available in this shell", operation));
    }
};

} // namespace

std::unique_ptr<ShellPlugin> make_updater_plugin()
{
    return std::make_unique<UpdaterPlugin>();
}

std::unique_ptr<ShellPlugin> make_log_files_plugin(std::filesystem::path const& folder)
{
    return std::make_unique<LogFilesPlugin>(folder);
}

} // namespace korivane
