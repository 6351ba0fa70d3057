#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "router/look_context.h"

namespace korivane::test {

// Look material with or without a frame, with the given number of earlier screens and UI-tree
// elements: enough for the tools on offer to be decided.
inline LookContext look_context_with(bool frame, std::size_t recall_screens, std::size_t tree_elements)
{
    LookContext context;
    if (frame)
        context.frame = std::make_shared<RgbaFrame const>();
    auto recall = std::make_shared<std::vector<RecallScreen>>();
    for (std::size_t i = 0; i < recall_screens; ++i)
        recall->push_back({ "pic", i + 1 });
    context.recall = recall;
    auto tree = std::make_shared<LookTree>();
    tree->elements.resize(tree_elements);
    context.ui_tree = tree;
    return context;
}

} // namespace korivane::test
