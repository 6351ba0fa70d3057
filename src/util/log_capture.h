#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace korivane::log {

struct CapturedLine {
    Level level;
    std::string target;
    std::string text;
};

// Records every line logged while it lives, so tests can assert exact log texts. Lines are captured
// at every level, whatever the targets' levels are set to for other sinks.
class CaptureScope {
public:
    CaptureScope();
    ~CaptureScope();
    CaptureScope(CaptureScope const&) = delete;
    CaptureScope& operator=(CaptureScope const&) = delete;

    std::vector<CapturedLine> lines() const;
    std::vector<std::string> texts() const;
    bool contains(std::string_view text) const;
    bool contains(Level level, std::string_view text) const;

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
    Level m_previous_default_level;
};

} // namespace korivane::log
