#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/command_dispatcher.h"

namespace korivane {

struct AppConfig;

// What a plug-in may use of the shell.
class PluginHost {
public:
    virtual ~PluginHost() = default;
    virtual AppHandle& app() = 0;
    virtual AppConfig const& config() const = 0;
    // Calls back into a page: the function the page registered under this id (main thread).
    virtual void run_callback(std::string_view label, std::uint32_t callback_id,
                              std::string payload_json) = 0;
};

// A plug-in answers the shell operations of one group ("plugin:<group>|<operation>"). The shell has
// already checked the calling window's grant.
class ShellPlugin {
public:
    virtual ~ShellPlugin() = default;
    virtual std::string_view group() const = 0;
    // Called once on the main thread when the shell's windows exist.
    virtual void attach(PluginHost&) {}
    // The window's page is being replaced: whatever it registered is gone.
    virtual void page_reset(std::string_view /*label*/) {}
    virtual void call(std::string_view operation, nlohmann::json const& args, std::string_view label,
                      Responder responder) = 0;
};

} // namespace korivane
