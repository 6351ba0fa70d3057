#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korivane {

// How many loads of each window's page the shell spoils on purpose, by window label. Only tests set
// it: a page that fails to load cannot be brought about at will otherwise, and the real program's
// recovery from one must be seen working.
using FailingPageLoads = std::map<std::string, int, std::less<>>;

// The environment variables that ask for spoilt loads, as "overlay:1" or "overlay:3,panel:1": loads
// whose document is refused, and loads whose document request is never answered (a hung load).
inline constexpr char const* FAILING_PAGE_LOADS_VARIABLE = "KORIVANE_FAIL_PAGE_LOADS";
inline constexpr char const* STALLED_PAGE_LOADS_VARIABLE = "KORIVANE_STALL_PAGE_LOADS";

// Reads the variable's value; an empty value asks for nothing.
Result<FailingPageLoads> parse_failing_page_loads(std::string_view text);

} // namespace korivane
