#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korivane {

// The desktop's secret store, holding secrets of the current user under a target name such as
// "Korivane/GEMINI_API_KEY". Values are opaque bytes.
//
// Blocking and bounded by a time limit of a few seconds: call from a worker thread, never from the
// GTK main thread. Safe from any thread. An implementation refuses (it never prompts the user)
// when the store is missing or locked.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored value, nothing when no secret of that target exists, or the store's error.
    virtual Result<std::optional<std::string>> read(std::string_view target) = 0;
    // Stores the value, replacing a secret of the same target.
    virtual Result<void> write(std::string_view target, std::string_view value) = 0;
    // True when a secret was deleted, false when none of that target existed.
    virtual Result<bool> erase(std::string_view target) = 0;
};

} // namespace korivane
