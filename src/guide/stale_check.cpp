/*
 * Decides whether a slow answer has outlived its screenshot. The thinking time is tested first,
 * then the presence of both fingerprints; failing either test logs the reason and returns false,
 * so the comparison reads two real values and the event goes out only past both gates.
 */
#include "guide/stale_check.h"

#include <bit>

#include <fmt/format.h>

#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

} // namespace

bool check_stale_answer(AppHandle& app, std::optional<std::uint64_t> capture_hash,
                        std::optional<std::uint64_t> first_token_hash, std::uint64_t thinking_ms)
{
    if (thinking_ms < STALE_MIN_THINK_MS) {
        LOG.info("[stale] skipped — AI answered in {} ms (< {} ms), so the screenshot is still fresh",
                 thinking_ms, STALE_MIN_THINK_MS);
        return false;
    }
    if (!capture_hash || !first_token_hash) {
        LOG.info("[stale] no comparison (pre={} post={})", capture_hash.has_value(),
                 first_token_hash.has_value());
        return false;
    }
    // XOR leaves a one at each differing bit: 1011 and 0001 give 1010, a drift of 2. A drift of 12
    // stays quiet, 13 emits.
    auto const drift = static_cast<std::uint32_t>(std::popcount(*capture_hash ^ *first_token_hash));
    bool const stale = drift >= STALE_DRIFT_BITS;
    LOG.info("[stale] drift={}/64 threshold={} think={} ms emitting={}", drift, STALE_DRIFT_BITS, thinking_ms,
             stale);
    if (stale)
        app.emit_all("ai_response_stale", fmt::format(R"({{"drift":{}}})", drift));
    return stale;
}

} // namespace korivane
