#pragma once

#include <chrono>
#include <optional>
#include <variant>

#include "util/result.h"
#include "util/runtime.h"

namespace korivane {

using SteadyTime = std::chrono::steady_clock::time_point;

// The source has no more items.
struct StreamEnd {
    bool operator==(StreamEnd const&) const = default;
};

// The wait's deadline passed before the source had an item.
struct DeadlineReached {
    bool operator==(DeadlineReached const&) const = default;
};

template<typename Item>
using StreamStep = std::variant<Item, StreamEnd, DeadlineReached>;

// A pull source of items (body pieces, events, lines) whose waits can be bounded by a deadline,
// which is measured on its own clock (the real one for network sources, a manual one in tests).
// An item that is ready when the deadline has already passed is still returned:
// the deadline only ends a wait, it never hides what has arrived. Once a source has ended or
// failed it gives the same answer again. Used by one thread at a time.
template<typename Item>
class Stream {
public:
    virtual ~Stream() = default;
    virtual Result<StreamStep<Item>> next(std::optional<Deadline> const& deadline) = 0;
};

} // namespace korivane
