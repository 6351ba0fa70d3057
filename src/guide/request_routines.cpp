/*
 * Gathers what a guide request tells the model and chooses the form of the user message.
 * assemble_window_info_block drives most of the helpers here: it hands new clicks to the
 * learned-notes hook, then joins pack text, learned notes, screen elements, app state and notes
 * into one block, while build_user_message works only on its inputs. Assembling changes state that
 * outlives the request, namely the click cursor and the watched process, so a second call need not
 * give the same block. The session peeks try the router lock once; answering_model takes no lock
 * and relies on its caller holding it.
 */
#include "guide/request_routines.h"

#include "desktop/window_primitives.h"
#include "guide/prompt_texts.h"
#include "prompt/screen_elements.h"
#include "session/session_bookkeeping.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

// Reads a value of the current session without waiting for the router lock.
template<class T, class Read>
T peek_session(RouterLock& router_lock, AiRouter const& router, Read read)
{
    std::unique_lock lock(router_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return T {};
    // The session pointer is used only while the lock is held; `read` returns a copy, so the
    // caller's value stays valid after the lock is released.
    Session const* session = router.session_store.current_session();
    return session ? read(*session) : T {};
}

} // namespace

std::string peek_session_goal(RouterLock& router_lock, AiRouter const& router)
{
    return peek_session<std::string>(router_lock, router,
                                     [](Session const& s) { return s.task_description; });
}

std::vector<std::string> peek_session_plan_outline(RouterLock& router_lock, AiRouter const& router)
{
    return peek_session<std::vector<std::string>>(router_lock, router,
                                                  [](Session const& s) { return s.plan_outline; });
}

std::uint64_t peek_session_plan_completed(RouterLock& router_lock, AiRouter const& router)
{
    // A 0 here can mean no completed step, no session or a busy lock, so it does not prove that
    // the plan has just begun.
    return peek_session<std::uint64_t>(router_lock, router,
                                       [](Session const& s) { return s.plan_completed_count; });
}

void store_chat_frame(FullFrameRing& ring, std::string request_id, std::vector<std::uint8_t> jpeg)
{
    ring.store(std::move(request_id), std::move(jpeg));
}

std::string answering_model(AiRouter& router)
{
    if (router.client)
        if (auto* managed = router.client->managed())
            if (auto routed = managed->routed_model())
                return *routed;
    return resolve_model_name(router.config);
}

Session begin_session(SessionStore& store, std::string task, Clock const& clock)
{
    Session session = start_session(std::move(task), clock);
    store.set_current_session(clone_session(session));
    return session;
}

void feed_recent_clicks(ClickCursor& click_cursor, LastClickState const& clicks, PromptHooks const& hooks,
                        WindowIdentity const& identity)
{
    // The clicks are taken before the hook is checked, so without a hook the cursor still moves
    // and these clicks are not delivered later.
    auto const recent = click_cursor.take_new(clicks);
    if (hooks.record_clicks)
        hooks.record_clicks(identity, recent);
}

void skip_recent_clicks(ClickCursor& click_cursor, LastClickState const& clicks)
{
    (void)click_cursor.take_new(clicks);
}

void note_failed_try(PromptHooks const& hooks, std::optional<WindowIdentity> const& identity,
                     GuidanceStep const& step, bool located, std::optional<std::string> const& detail)
{
    if (!identity || !hooks.record_failed_try)
        return;
    hooks.record_failed_try(*identity, step.target_text, located, detail);
}

std::optional<std::string> trace_app_name(Windows& windows, std::optional<WindowId> window)
{
    if (!window)
        return std::nullopt;
    auto const info = window_app_info(windows, *window);
    if (!info || info->exe_name.empty())
        return std::nullopt;
    return file_stem(info->exe_name).value_or(info->exe_name);
}

std::string_view screen_scope_label(std::optional<Rect> const& scope_monitor)
{
    return scope_monitor ? "Screen" : "Entire desktop";
}

std::optional<std::string> click_report_note(Windows& windows, LastClickState& clicks,
                                             std::optional<WindowId> window, bool report)
{
    auto const facts = window ? windows.facts(*window) : std::nullopt;
    if (!facts || facts->process_id == 0) {
        clicks.set_click_watch(0);
        return std::nullopt;
    }
    // Set whatever `report` says: a new task holds its note back but still moves the watch to its
    // own window's process.
    clicks.set_click_watch(facts->process_id);
    auto note = clicks.last_click_note_since(CLICK_REPORT_MAX_AGE);
    if (!note)
        return std::nullopt;
    if (report) {
        LOG.info("[click] reported to AI: {}", unicode::trim(*note));
        return note;
    }
    LOG.info("[click] not reported, a new task has asked for nothing yet: {}", unicode::trim(*note));
    return std::nullopt;
}

std::optional<std::string> collect_app_state_block(PromptHooks const& hooks, std::optional<WindowId> window,
                                                   Clock const& clock)
{
    if (!hooks.app_state_block)
        return std::nullopt;
    auto const started = clock.steady_now();
    auto block = hooks.app_state_block(window);
    if (block) {
        auto const elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started).count();
        LOG.info("[app_state] block collected in {} ms ({} chars)", elapsed, block->size());
    }
    return block;
}

std::string pack_and_learned_block(Windows& windows, PromptHooks const& hooks, WindowId window,
                                   std::string_view query, std::string_view session_id)
{
    auto const title = window_title(windows, window);
    std::string block = hooks.pack_block ? hooks.pack_block(title) : std::string();
    // The learned notes need a readable identity, the pack block only a title. The two texts are
    // joined without a separator, so a line break between them has to come from the hooks' own
    // text.
    if (auto const identity = read_window_identity(windows, window); identity && hooks.learned_block)
        block += hooks.learned_block(*identity, query, session_id);
    return block;
}

std::string assemble_window_info_block(PromptSources const& sources, WindowInfoRequest const& request)
{
    std::optional<std::string> title_line;
    if (request.target_window)
        title_line = window_title_line(sources.windows, *request.target_window);

    // Without an identity the cursor stays put, and the clicks remain for a later request. The
    // click note below is looked up by age, not through this cursor, so feeding first does not use
    // it up.
    if (auto const identity = read_window_identity(sources.windows, request.target_window))
        feed_recent_clicks(sources.click_cursor, sources.clicks, sources.hooks, *identity);

    // The learned notes get the text and the goal as one query: "where now" with the goal "Export
    // a PDF" gives "where now Export a PDF", and an empty text gives the goal after a single
    // space.
    std::string query(request.text);
    std::string session_id;
    if (request.session) {
        query += ' ';
        query += request.session->task_description;
        session_id = request.session->id.to_string();
    }

    std::string const pack_block = request.target_window
                                       ? pack_and_learned_block(sources.windows, sources.hooks,
                                                                *request.target_window, query, session_id)
                                       : std::string();
    std::string const elements_block =
        request.has_elements && request.captured_rect
            ? screen_elements_block(request.elements, *request.captured_rect, request.list_states)
            : std::string();
    auto const app_state = collect_app_state_block(sources.hooks, request.target_window, sources.clock);

    // These two values are exact opposites and must change together. The text "open settings" with
    // neither request flag set is a new task, so no note is reported; the same text as a reply, or
    // an empty text, allows one.
    bool const new_task = !request.text.empty() && !request.is_reply && !request.continuation;
    bool const report = request.text.empty() || request.is_reply || request.continuation;
    auto click_note = click_report_note(sources.windows, sources.clicks, request.target_window, report);
    auto held_note = held_keys_prompt_note(sources.held_combos);
    if (new_task)
        held_note.reset();
    auto const notes = join_context_notes(std::move(click_note), std::move(held_note));

    return window_info_block(title_line, pack_block, elements_block, system_line(), app_state, notes);
}

std::string build_user_message(UserMessageInputs const& in)
{
    // A continuation wins over a reply: "done" with both flags set falls through to the
    // continuation form. The split matches the one in assemble_window_info_block, so both calls
    // need the same text and flags, or a new task's message could carry click notes.
    if (!in.text.empty() && !in.continuation && in.is_reply)
        return reply_prompt(in.text, in.context, in.goal, in.language_sample, in.voice_language);
    if (!in.text.empty() && !in.continuation)
        return task_prompt(in.text, in.context, in.language_sample, in.voice_language);
    auto const note = expand_completion_note(in.text, in.plan_steps, in.expected_result);
    return continuation_prompt(note, in.last_state_summary, in.context, in.goal, in.language_sample,
                               in.voice_language);
}

} // namespace korivane
