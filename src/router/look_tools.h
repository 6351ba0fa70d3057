#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "router/look_context.h"
#include "util/json/value.h"

// The look tools a model may call before it answers: which ones a request offers, and how each is
// declared to the model.
namespace korivane {

inline constexpr std::string_view LOOK_RECALL = "recall";
inline constexpr std::string_view LOOK_READ_TEXT = "read_text";
inline constexpr std::string_view LOOK_INSPECT = "inspect";
inline constexpr std::string_view LOOK_UI_TREE = "ui_tree";

// Look calls a client runs for one answer; past it the model can only answer.
inline constexpr unsigned LOOK_CALLS_PER_ANSWER = 2;

struct LookToolDeclaration {
    std::string name;
    std::string description;
    // A JSON Schema object of the call's arguments.
    json::Value parameters;
};

// The tools the context allows, always in the order inspect, read_text, recall, ui_tree: the
// frame's tools as `inspect_tools` chooses, recall when there is an earlier screen, ui_tree when
// the tree holds an element.
std::vector<std::string> offered_look_tools(LookContext const& context, std::uint8_t inspect_tools);

// One declaration per offered name, in the same order, each description ending with the sentence
// that states the shared budget of two look calls.
std::vector<LookToolDeclaration>
build_look_tools(std::uint8_t inspect_mode, std::span<std::string const> names, std::uint64_t recall_max);

// A name other than read_text, inspect or ui_tree declares recall.
LookToolDeclaration declare_look_tool(std::string_view name, std::string_view budget_sentence,
                                      std::uint8_t inspect_mode, std::uint64_t recall_max);

// {"type":"object","properties":{x0,y0,x1,y1 numbers},"required":["x0","y0","x1","y1"]}
json::Value look_region_parameters();

// Exactly one of the four names; case and spelling count.
bool is_look_tool(std::string_view name);

} // namespace korivane
