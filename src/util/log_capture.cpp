/*
 * Records log lines in memory for as long as a CaptureScope lives. The constructor lowers the
 * default level to debug and installs a sink, which from then on appends a copy of each line the
 * loggers hand it. The query methods work on a snapshot of that list, so a result does not grow
 * with later lines. The destructor takes the sink out and puts the default level back.
 */
#include "util/log_capture.h"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "util/log_sinks.h"

namespace korivane::log {

class CaptureScope::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedLine> snapshot()
    {
        // base_sink holds this same mutex while it calls sink_it_, so the copy never sees a list
        // that a logging thread is changing.
        std::lock_guard lock(mutex_);
        return m_lines;
    }

protected:
    void sink_it_(spdlog::details::log_msg const& message) override
    {
        // The message only views the logger's name and text, and those views need not last beyond
        // the log call, so both are copied into strings.
        m_lines.push_back({ level_of(message.level),
                            std::string(message.logger_name.begin(), message.logger_name.end()),
                            std::string(message.payload.begin(), message.payload.end()) });
    }
    void flush_() override {}

private:
    static Level level_of(spdlog::level::level_enum level)
    {
        switch (level) {
        case spdlog::level::err:
        case spdlog::level::critical:
            return Level::error;
        case spdlog::level::warn:
            return Level::warn;
        case spdlog::level::info:
            return Level::info;
        default:
            return Level::debug;
        }
    }

    std::vector<CapturedLine> m_lines;
};

// The old default level is read in the initializer list, before the body overwrites it.
CaptureScope::CaptureScope() : m_sink(std::make_shared<Sink>()), m_previous_default_level(default_level())
{
    set_default_level(Level::debug);
    add_sink(m_sink);
}

CaptureScope::~CaptureScope()
{
    remove_sink(m_sink);
    // The level from before, not a fixed one: an enclosing scope still wants its debug lines.
    set_default_level(m_previous_default_level);
}

std::vector<CapturedLine> CaptureScope::lines() const
{
    return m_sink->snapshot();
}

std::vector<std::string> CaptureScope::texts() const
{
    std::vector<std::string> texts;
    // The vector that lines() returns lives until the loop ends, so the references into it stay
    // valid.
    for (auto& line : lines())
        texts.push_back(line.text);
    return texts;
}

bool CaptureScope::contains(std::string_view text) const
{
    auto all = lines();
    return std::ranges::any_of(all, [&](CapturedLine const& line) { return line.text == text; });
}

bool CaptureScope::contains(Level level, std::string_view text) const
{
    auto all = lines();
    return std::ranges::any_of(
        all, [&](CapturedLine const& line) { return line.level == level && line.text == text; });
}

} // namespace korivane::log
