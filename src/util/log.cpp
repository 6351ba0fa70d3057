#include "util/log.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <spdlog/logger.h>

#include "util/log_sinks.h"

namespace korivane::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level)
{
    switch (level) {
    case Level::debug:
        return spdlog::level::debug;
    case Level::info:
        return spdlog::level::info;
    case Level::warn:
        return spdlog::level::warn;
    case Level::error:
        return spdlog::level::err;
    }
    return spdlog::level::info;
}

// The logging registry is the one process-wide logging state: the installed sinks, the levels and
// one spdlog logger per target (they share the sinks, so a target is just the logger's name).
class Registry {
public:
    static Registry& instance()
    {
        // Never destroyed: pool threads keep running (and logging) while the process exits, after
        // static destructors have begun, so the registry must outlive every other static.
        static Registry* const registry = new Registry;
        return *registry;
    }

    std::shared_ptr<spdlog::logger> logger_for(std::string_view target)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_loggers.find(target);
        if (found != m_loggers.end())
            return found->second;
        auto logger = std::make_shared<spdlog::logger>(std::string(target), m_sinks.begin(), m_sinks.end());
        logger->set_level(level_of_locked(target));
        logger->flush_on(spdlog::level::debug);
        m_loggers.emplace(std::string(target), logger);
        return logger;
    }

    void add_sink(std::shared_ptr<spdlog::sinks::sink> sink)
    {
        std::lock_guard lock(m_mutex);
        m_sinks.push_back(std::move(sink));
        replace_loggers_locked();
    }

    void remove_sink(std::shared_ptr<spdlog::sinks::sink> const& sink)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_sinks, sink);
        replace_loggers_locked();
    }

    Level default_level()
    {
        std::lock_guard lock(m_mutex);
        return m_default_level;
    }

    void set_default_level(Level level)
    {
        std::lock_guard lock(m_mutex);
        m_default_level = level;
        for (auto& [name, logger] : m_loggers)
            logger->set_level(level_of_locked(name));
    }

    void set_target_level(std::string_view target, Level level)
    {
        std::lock_guard lock(m_mutex);
        m_target_levels[std::string(target)] = to_spdlog(level);
        auto found = m_loggers.find(target);
        if (found != m_loggers.end())
            found->second->set_level(to_spdlog(level));
    }

private:
    Registry() = default;

    // A logger's sink list is not safe to change while another thread logs through it (writers log
    // outside the lock through their own copy of the logger), so every change of the sinks gives
    // each target a fresh logger; a writer still holding the old one finishes with the old sinks.
    void replace_loggers_locked()
    {
        for (auto& [name, logger] : m_loggers) {
            auto fresh = std::make_shared<spdlog::logger>(name, m_sinks.begin(), m_sinks.end());
            fresh->set_level(logger->level());
            fresh->flush_on(spdlog::level::debug);
            logger = std::move(fresh);
        }
    }

    spdlog::level::level_enum level_of_locked(std::string_view target) const
    {
        auto found = m_target_levels.find(target);
        return found != m_target_levels.end() ? found->second : to_spdlog(m_default_level);
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> m_sinks;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> m_loggers;
    std::map<std::string, spdlog::level::level_enum, std::less<>> m_target_levels;
    Level m_default_level = Level::info;
};

} // namespace

void write(Level level, std::string_view target, std::string_view text)
{
    auto logger = Registry::instance().logger_for(target);
    logger->log(to_spdlog(level), text);
}

void set_default_level(Level level)
{
    Registry::instance().set_default_level(level);
}
Level default_level()
{
    return Registry::instance().default_level();
}
void set_target_level(std::string_view target, Level level)
{
    Registry::instance().set_target_level(target, level);
}
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    Registry::instance().add_sink(std::move(sink));
}
void remove_sink(std::shared_ptr<spdlog::sinks::sink> const& sink)
{
    Registry::instance().remove_sink(sink);
}

} // namespace korivane::log
