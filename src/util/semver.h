#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace korivane {

// A semantic version ("1.4.0", "2.0.0-rc.1+build.5"). Ordered by precedence: major, minor and
// patch as numbers, then a version with pre-release identifiers before the same one without;
// pre-release identifiers compare numerically when both are numbers, numbers before words, and by
// bytes otherwise; build metadata does not count.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::string build;

    std::strong_ordering operator<=>(SemVer const& other) const;
    bool operator==(SemVer const& other) const { return (*this <=> other) == 0; }
};

// Strict: three numbers without leading zeros, then optional "-" identifiers and "+" metadata.
Result<SemVer> parse_semver(std::string_view text);

} // namespace korivane
