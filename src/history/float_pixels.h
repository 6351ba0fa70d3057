#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace korivane {

// The drawing's float-to-integer rule: the fraction dropped, saturated at the 32-bit range, 0 for
// NaN.
inline std::int32_t trunc_to_i32(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace korivane
