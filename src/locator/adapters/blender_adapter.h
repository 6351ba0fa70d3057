#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "locator/adapters/app_adapter.h"

// Blender draws its own interface, so its controls are found through the bridge add-on: tool-shelf
// slots, editor-header toggles and the side panel's navigation-bar tabs, matched on lower-case words.
namespace korivane {

// The words of a text: split at every character that is neither alphabetic nor numeric, empty
// pieces dropped, each lower-cased; order and repeats kept.
std::vector<std::string> blender_tokens(std::string_view text);

// Equal, or the longer (at least 4 bytes) is the shorter plus a final "s".
bool blender_word_match(std::string_view a, std::string_view b);

class BlenderAdapter final : public AppAdapter {
public:
    std::string_view name() const override { return "blender"; }
    bool applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const override;
    Result<AdapterHit> locate(AdapterPorts ports, WindowId window, AdapterQuery const& query) const override;
};

} // namespace korivane
