#pragma once

#include <optional>
#include <string>
#include <vector>

#include "locator/adapters/app_adapter.h"

// Word: document text found with the document's own Find and measured with the window's GetPoint,
// and the cursor block that tells the model what the screenshot cannot show.
namespace korivane {

// One occurrence found by Find.
struct WordOccurrence {
    // The document text from 80 characters before to 80 after, clipped to the document.
    std::string context;
    // 1-based, in find order.
    int index = 0;
    // The occurrence's start within the context, in characters.
    int offset = 0;
    std::int32_t start = 0;
    std::int32_t end = 0;
};

// The one occurrence the nearby text singles out: the only one there is; else the one whose context
// holds the nearby text closest to it, when strictly closer than the next.
std::optional<WordOccurrence> word_pick_by_nearby(std::vector<WordOccurrence> const& occurrences,
                                                  std::optional<std::string> const& nearby);

// The "[App State — Word]" block; none when Word does not answer for this window.
std::optional<std::string> word_state_block(AdapterPorts ports, WindowId window);

class WordAdapter final : public AppAdapter {
public:
    std::string_view name() const override { return "word"; }
    bool applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const override;
    Result<AdapterHit> locate(AdapterPorts ports, WindowId window, AdapterQuery const& query) const override;
};

} // namespace korivane
