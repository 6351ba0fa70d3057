#pragma once

#include "platform/env.h"

namespace korivane {

// The real process environment. glibc's getenv/setenv are not safe against each other across
// threads, so every access made through any LinuxEnv takes one process-wide lock. Libraries that
// call getenv themselves bypass it; the program therefore changes the environment only at
// start-up and during a settings save.
class LinuxEnv final : public Env {
public:
    EnvLookup lookup(std::string_view name) const override;
    Result<void> set(std::string_view name, std::string_view value) override;
    void remove(std::string_view name) override;
};

} // namespace korivane
