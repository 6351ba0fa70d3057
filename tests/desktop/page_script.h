#pragma once

// Running a script in one of the program's pages from a desktop test.

#include <chrono>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "desktop/desktop_probe.h"

namespace desktop_probe {

// Script helpers that page scripts of the desktop tests put before their body: `until(check, what,
// ms)` waits for a condition (throwing after `ms`), `buttonNamed(text)` finds a button by its text or
// its accessible name.
inline constexpr char const* PAGE_WAIT_HELPERS = R"js(
const until = async (check, what, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error('gave up waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
};
const buttonNamed = (text) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text || b.getAttribute('aria-label') === text);
)js";

struct PageScriptOutcome {
    // False when the script did not finish within the limit.
    bool finished = false;
    // The script's value as JSON text; none when it threw (then `error` says why) or when the value
    // has no JSON form (undefined).
    std::optional<std::string> json;
    std::optional<std::string> error;
};

// Runs an async function body in the web view, spinning the main loop until it has settled or the
// limit has passed.
inline PageScriptOutcome run_page_script(WebKitWebView* view, std::string const& body,
                                         std::chrono::milliseconds limit = 30s)
{
    struct Pending {
        bool done = false;
        PageScriptOutcome outcome;
    } pending;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Pending*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (value) {
                if (char* text = jsc_value_to_json(value, 0)) {
                    out.outcome.json = text;
                    g_free(text);
                }
                g_object_unref(value);
            } else {
                out.outcome.error = error ? error->message : "?";
                g_clear_error(&error);
            }
            out.done = true;
        },
        &pending);
    pending.outcome.finished = spin_until([&] { return pending.done; }, limit);
    return pending.outcome;
}

} // namespace desktop_probe
