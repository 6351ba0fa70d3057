#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/env.h"

namespace korivane {

// The process environment as the program started with it, with the program's own changes kept in
// a table of this object layered over it. The process environment itself is never changed: glibc's
// setenv may move the environment array while libcurl, GLib or Xlib read it with getenv on their
// own threads, which no lock of ours can prevent. A child process that must see a value is handed
// it explicitly. Safe from any thread.
class LinuxEnv final : public Env {
public:
    EnvLookup lookup(std::string_view name) const override;
    Result<void> set(std::string_view name, std::string_view value) override;
    void remove(std::string_view name) override;

private:
    mutable std::mutex m_mutex;
    // A variable set or removed through this object; std::nullopt marks a removed one, which hides
    // the process's own value.
    std::map<std::string, std::optional<std::string>, std::less<>> m_changes;
};

} // namespace korivane
