#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace korivane::log {

enum class Level { debug, info, warn, error };

// Sends one finished line to every installed sink under the given target. Lines below the target's
// level are dropped. Safe from any thread.
void write(Level level, std::string_view target, std::string_view text);

// Default level for targets without their own (Info unless changed).
void set_default_level(Level level);
Level default_level();
// A level for one target, e.g. the updater's own lines at Debug.
void set_target_level(std::string_view target, Level level);

// A module's log target, such as "korivane_backend_lib::ai::config". Declare one per module:
//     constexpr log::Target LOG { "korivane_backend_lib::ai::config" };
//     LOG.info("[config] provider={}", provider);
class Target {
public:
    constexpr explicit Target(std::string_view name) : m_name(name) {}
    constexpr std::string_view name() const { return m_name; }

    template<typename... Args>
    void error(fmt::format_string<Args...> pattern, Args&&... args) const
    {
        write(Level::error, m_name, fmt::format(pattern, std::forward<Args>(args)...));
    }
    template<typename... Args>
    void warn(fmt::format_string<Args...> pattern, Args&&... args) const
    {
        write(Level::warn, m_name, fmt::format(pattern, std::forward<Args>(args)...));
    }
    template<typename... Args>
    void info(fmt::format_string<Args...> pattern, Args&&... args) const
    {
        write(Level::info, m_name, fmt::format(pattern, std::forward<Args>(args)...));
    }
    template<typename... Args>
    void debug(fmt::format_string<Args...> pattern, Args&&... args) const
    {
        write(Level::debug, m_name, fmt::format(pattern, std::forward<Args>(args)...));
    }

private:
    std::string_view m_name;
};

} // namespace korivane::log
