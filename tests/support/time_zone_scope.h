#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace korivane::test {

// Sets TZ (e.g. "Asia/Kolkata") for the life of the scope and restores the previous value, so that
// local-time texts can be checked in a known zone. Not for use while other threads read the
// environment.
class TimeZoneScope {
public:
    explicit TimeZoneScope(char const* zone)
    {
        if (char const* previous = std::getenv("TZ"))
            m_previous = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope()
    {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZoneScope(TimeZoneScope const&) = delete;
    TimeZoneScope& operator=(TimeZoneScope const&) = delete;

private:
    std::optional<std::string> m_previous;
};

} // namespace korivane::test
