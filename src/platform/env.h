#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korivane {

enum class EnvState {
    absent,
    present,     // set and valid UTF-8 (possibly empty)
    not_unicode, // set, but not valid UTF-8: callers treat it as absent
};

struct EnvLookup {
    EnvState state = EnvState::absent;
    std::string value; // the text when present; the raw bytes when not_unicode
};

// The environment the program reads its settings from: the process environment, with changes made
// through the port winning over it. Safe from any thread.
class Env {
public:
    virtual ~Env() = default;

    virtual EnvLookup lookup(std::string_view name) const = 0;
    // Fails, changing nothing, for an empty name, a name holding "=" or NUL, or a value holding NUL.
    virtual Result<void> set(std::string_view name, std::string_view value) = 0;
    virtual void remove(std::string_view name) = 0;

    // The value when it is set and valid UTF-8; absent otherwise.
    std::optional<std::string> get(std::string_view name) const;
};

// The check that set() applies, for implementations: an error naming what is wrong, or nothing.
Result<void> check_env_entry(std::string_view name, std::string_view value);

} // namespace korivane
