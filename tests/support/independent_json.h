#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korivane::testing_support {

// Checks every text with an independent JSON parser (Python's json module, strict UTF-8, no NaN or
// Infinity), so that what our writers produce is known to be JSON by someone else's reading.
::testing::AssertionResult independent_parser_accepts(std::vector<std::string> const& texts);

} // namespace korivane::testing_support
