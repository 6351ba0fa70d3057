// The updater's page operations.
//
// "plugin:updater|check" (no arguments) reads the update manifests of the configured endpoints and
// answers null when there is nothing newer for this platform, or the update found:
//     { "rid": <number>, "version": "0.8.0", "currentVersion": "0.7.47",
//       "date": <text or null>, "body": <release notes or null>, "rawJson": <the manifest> }
// It is rejected with an error text when no endpoint could be read.
//
// "plugin:updater|download_and_install" { "rid": <the check's rid>, "onEvent": <callback id> }
// downloads that update, verifies its signature and puts it in place of the running executable.
// The callback (an id from transformCallback) receives, in order:
//     { "event": "Started", "data": { "contentLength": <bytes> } }   (data is {} when the size is unknown)
//     { "event": "Progress", "data": { "chunkLength": <bytes> } }    (once per piece received)
//     { "event": "Finished" }                                         (verified and installed)
// and the call then resolves with null. It is rejected with an error text when the download,
// the signature check or the install fails (no "Finished" then), when the rid is not the latest
// check's, or while another install runs. The program keeps running the old executable until the
// page ends it (exit_for_update).
#include <atomic>
#include <limits>
#include <mutex>

#include "shell/app_config.h"
#include "shell/log_files.h"
#include "shell/main_thread.h"
#include "shell/shell_plugins.h"
#include "shell/updater.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane {
namespace {

constexpr log::Target LOG { UPDATER_LOG_TARGET };

nlohmann::json update_json(std::uint32_t rid, updater::Update const& update)
{
    auto raw = nlohmann::json::parse(update.raw_json, nullptr, false);
    return {
        { "rid", rid },
        { "version", update.version },
        { "currentVersion", update.current_version },
        { "date", update.date ? nlohmann::json(*update.date) : nlohmann::json(nullptr) },
        { "body", update.notes ? nlohmann::json(*update.notes) : nlohmann::json(nullptr) },
        { "rawJson", raw.is_discarded() ? nlohmann::json(nullptr) : raw },
    };
}

nlohmann::json event_json(updater::DownloadEvent const& event)
{
    switch (event.kind) {
    case updater::DownloadEventKind::started: {
        auto data = nlohmann::json::object();
        if (event.length)
            data["contentLength"] = *event.length;
        return { { "event", "Started" }, { "data", data } };
    }
    case updater::DownloadEventKind::progress:
        return { { "event", "Progress" }, { "data", { { "chunkLength", event.length.value_or(0) } } } };
    case updater::DownloadEventKind::finished:
        break;
    }
    return { { "event", "Finished" } };
}

std::optional<std::uint32_t> unsigned_arg(nlohmann::json const& args, char const* key)
{
    if (!args.is_object())
        return std::nullopt;
    auto const found = args.find(key);
    if (found == args.end() || !found->is_number_integer())
        return std::nullopt;
    auto const value = found->get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// What the plug-in's background work shares with it. `host` is touched only on the main thread and
// cleared when the plug-in goes, so that events posted late reach no page.
struct UpdaterState {
    PluginHost* host = nullptr;
    std::optional<updater::Updater> updater;
    std::string unusable; // why there is no updater
    std::atomic<bool> installing = false;

    std::mutex mutex; // guards the offer
    std::uint32_t next_rid = 1;
    std::optional<std::pair<std::uint32_t, updater::Update>> offer;
};

// The executable that an update replaces: the one running now.
Result<std::filesystem::path> running_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("the running executable cannot be found: {}", error.message());
    // Once the file has been replaced under the running program, the link names the old one so.
    constexpr std::string_view REPLACED = " (deleted)";
    if (auto text = path.string(); text.ends_with(REPLACED))
        return std::filesystem::path(text.substr(0, text.size() - REPLACED.size()));
    return path;
}

Result<updater::Updater> make_updater(AppConfig const& config,
                                      std::optional<std::filesystem::path> const& install_target)
{
    return updater::Updater::create(updater::UpdaterSettings {
        .endpoints = config.updater.endpoints,
        .pubkey = config.updater.pubkey,
        .current_version = config.version,
        .install_target = install_target ? *install_target : TRY(running_executable()),
    });
}

class UpdaterPlugin final : public ShellPlugin {
public:
    explicit UpdaterPlugin(std::optional<std::filesystem::path> install_target)
        : m_install_target(std::move(install_target))
    {}
    ~UpdaterPlugin() override { m_state->host = nullptr; }

    std::string_view group() const override { return "updater"; }

    void attach(PluginHost& host) override
    {
        m_state->host = &host;
        auto const& config = host.config();
        for (std::size_t i = 0; i < config.updater.endpoints.size(); ++i)
            LOG.debug("updater: endpoint {}: {}", i + 1, config.updater.endpoints[i]);
        auto made = make_updater(config, m_install_target);
        if (!made) {
            m_state->unusable = made.error().render();
            LOG.error("updater: updates are off: {}", m_state->unusable);
            return;
        }
        LOG.debug("updater: installs replace {}", made->settings().install_target.string());
        m_state->updater.emplace(std::move(*made));
    }

    void call(std::string_view operation, nlohmann::json const& args, std::string_view label,
              Responder responder) override
    {
        if (operation != "check" && operation != "download_and_install") {
            responder.reject(fmt::format("plugin:updater|{} is not available in this shell", operation));
            return;
        }
        if (!m_state->updater) {
            responder.reject(fmt::format("updates are not available: {}", m_state->unusable));
            return;
        }
        if (operation == "check")
            check(std::move(responder));
        else
            download_and_install(args, std::string(label), std::move(responder));
    }

private:
    void check(Responder responder)
    {
        spawn_task([state = m_state, responder = std::move(responder)]() mutable {
            auto found = state->updater->check();
            if (!found) {
                responder.reject(found.error().render());
                return;
            }
            if (!*found) {
                responder.resolve(JsonReply::null());
                return;
            }
            std::lock_guard lock(state->mutex);
            auto const rid = state->next_rid++;
            state->offer.emplace(rid, std::move(**found));
            responder.resolve(JsonReply::of(update_json(rid, state->offer->second)));
        });
    }

    void download_and_install(nlohmann::json const& args, std::string label, Responder responder)
    {
        auto const rid = unsigned_arg(args, "rid");
        auto const callback = unsigned_arg(args, "onEvent");
        if (!rid || !callback) {
            responder.reject("download_and_install needs the update's rid and an onEvent callback");
            return;
        }
        std::optional<updater::Update> update;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->offer && m_state->offer->first == *rid)
                update = m_state->offer->second;
        }
        if (!update) {
            responder.reject("this update is no longer on offer; check for updates again");
            return;
        }
        if (m_state->installing.exchange(true)) {
            responder.reject("an update is being installed already");
            return;
        }
        spawn_task([state = m_state, update = std::move(*update), label = std::move(label),
                    callback = *callback, responder = std::move(responder)]() mutable {
            auto const send_event = [&](updater::DownloadEvent const& event) {
                main_thread::post([state, label, callback, payload = event_json(event).dump()]() mutable {
                    if (state->host)
                        state->host->run_callback(label, callback, std::move(payload));
                });
            };
            auto installed = state->updater->download_and_install(update, send_event);
            state->installing = false;
            // Answered after the events: posts reach the page in order.
            if (installed)
                responder.resolve(JsonReply::null());
            else
                responder.reject(installed.error().render());
        });
    }

    // None: the running executable.
    std::optional<std::filesystem::path> m_install_target;
    std::shared_ptr<UpdaterState> m_state = std::make_shared<UpdaterState>();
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
    return std::make_unique<UpdaterPlugin>(std::nullopt);
}

std::unique_ptr<ShellPlugin> make_updater_plugin(std::filesystem::path install_target)
{
    return std::make_unique<UpdaterPlugin>(std::move(install_target));
}

std::unique_ptr<ShellPlugin> make_log_files_plugin(std::filesystem::path const& folder)
{
    return std::make_unique<LogFilesPlugin>(folder);
}

} // namespace korivane
