#include "ai/system_prompt.h"

#include <atomic>
#include <string>
#include <string_view>

#include "ai/system_prompt_text.h"
#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target ROUTER_LOG { "korivane_backend_lib::ai::router" };

constexpr std::string_view RULE_2_ANCHOR = "2. If the screen shows the user completed the step";
constexpr std::string_view RULE_4_ANCHOR = "4. If you need clarification";
constexpr std::string_view CLOSING_ANCHOR = "\n\nUse the navigate_step tool for all responses.";

// Written once at start-up before the first request and only read afterwards; atomic so that the
// reads from request threads are well defined without a lock.
std::atomic<bool> g_screen_first_wording { true };

// Swaps the screen-first rules 2 and 3 for the trust-confirmations wording. Left unchanged when the
// anchors are missing or out of order, which only an edited prompt could cause.
std::string with_trust_confirmations(std::string_view text)
{
    auto rule_2 = text.find(RULE_2_ANCHOR);
    auto rule_4 = text.find(RULE_4_ANCHOR);
    if (rule_2 == std::string_view::npos || rule_4 == std::string_view::npos || rule_4 <= rule_2)
        return std::string(text);
    std::string result;
    result.reserve(text.size() - (rule_4 - rule_2) + SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT.size());
    result.append(text.substr(0, rule_2));
    result.append(SYSTEM_PROMPT_TRUST_CONFIRMATIONS_TEXT);
    result.append(text.substr(rule_4));
    return result;
}

// Puts rule 19 on its own line before the empty line and the closing sentence; at the very end when
// the closing sentence is missing.
std::string with_rule_19(std::string text)
{
    auto at = text.find(CLOSING_ANCHOR);
    if (at == std::string::npos)
        at = text.size();
    std::string insertion;
    insertion.reserve(1 + SYSTEM_PROMPT_RULE_19_TEXT.size());
    insertion.push_back('\n');
    insertion.append(SYSTEM_PROMPT_RULE_19_TEXT);
    text.insert(at, insertion);
    return text;
}

} // namespace

PromptText build_system_prompt(bool expected_result)
{
    bool screen_first = screen_first_wording();
    if (screen_first && !expected_result)
        return PromptText::borrowed(SYSTEM_PROMPT_FIXED_TEXT);
    std::string text = screen_first ? std::string(SYSTEM_PROMPT_FIXED_TEXT)
                                    : with_trust_confirmations(SYSTEM_PROMPT_FIXED_TEXT);
    if (expected_result)
        text = with_rule_19(std::move(text));
    return PromptText::owned(std::move(text));
}

void configure_screen_first_wording(bool on)
{
    g_screen_first_wording.store(on, std::memory_order_relaxed);
    ROUTER_LOG.info("[prompt] rules 2-3: {}", on ? "screen-first (v0.7.37)"
                                                 : "trust confirmations (v0.7.36, SCREEN_FIRST_RULES=false)");
}

bool screen_first_wording()
{
    return g_screen_first_wording.load(std::memory_order_relaxed);
}

void log_expected_result_switch(bool on)
{
    if (on)
        ROUTER_LOG.info("[h1] expected_result on: rule 19 and the step field ride every request");
}

} // namespace korivane
