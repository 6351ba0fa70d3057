#pragma once

#include <cstdint>

#include "ai/types.h"

namespace korivane {

// What every model client returns for one guidance request: the answer and the tokens the
// provider counted for it, summed over every model call the answer took.
struct ModelAnswer {
    NavigateStepResponse response;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
};

} // namespace korivane
