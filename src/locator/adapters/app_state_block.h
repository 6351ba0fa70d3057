#pragma once

#include <optional>
#include <string>

#include "locator/adapters/app_adapter.h"

namespace korivane {

// The block about the target application that a prompt carries: the note on cell references for a
// spreadsheet, the live cursor state for Word, the live editor state for Blender; none for other
// applications or when the application does not answer. Blocking (the application is asked on the
// calling thread); keeps no state and takes no lock.
std::optional<std::string> app_state_block(AdapterPorts ports, std::optional<WindowId> window);

} // namespace korivane
