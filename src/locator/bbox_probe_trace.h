#pragma once

#include <optional>
#include <string>

namespace korivane {

// What the probe of the model's box found, as the locate trace records it.
struct BboxProbeTrace {
    bool attempted = false;
    std::optional<std::string> resolved_role;
    std::optional<std::string> resolved_name;
    bool accepted = false;
    std::string detail;

    bool operator==(BboxProbeTrace const&) const = default;
};

} // namespace korivane
