#pragma once

#include <span>
#include <string>

#include "ai/screen_element.h"
#include "ai/types.h"

namespace korivane {

// The "[Screen Elements]" block: one row per element of the window's snapshot, with its centre on
// the 0-1000 grid of the frame sent to the model, so that the model can name its target by id and
// see which controls are greyed out, belong to an open popup and (with `list_states`) what state
// they are in. Empty when there is nothing to list or the frame has no area.
std::string screen_elements_block(std::span<ScreenElement const> elements, Rect const& frame,
                                  bool list_states);

} // namespace korivane
