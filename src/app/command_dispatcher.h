#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "platform/state_registry.h"
#include "util/clock.h"
#include "util/json/value.h"
#include "util/result.h"
#include "util/runtime.h"

namespace korivane {

// A command's answer as JSON text. Records are written by their own writers (which keep field
// order); generic values come from json::Value.
class JsonReply {
public:
    static JsonReply null() { return JsonReply("null"); }
    // Text that is not valid UTF-8 (a file name, a window title) is written with U+FFFD in place of
    // the bad bytes rather than failing the answer.
    static JsonReply of(json::Value const& value) { return JsonReply(dump_lenient(value)); }
    // Text that is already JSON, such as a record's writer produced (json::to_compact).
    static JsonReply raw(std::string json_text) { return JsonReply(std::move(json_text)); }

    std::string const& text() const { return m_text; }

    static std::string dump_lenient(json::Value const& value)
    {
        return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
    }

private:
    explicit JsonReply(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

// One invocation of a command by a page.
struct Invocation {
    std::string command;
    // The page's arguments: a JSON object with camelCase keys (null when the page sent none).
    json::Value args;
    // The label of the calling page's window.
    std::string window_label;
};

// How an invocation ends: resolved with a JSON value or rejected with a JSON value (a command's
// plain error text becomes a JSON string). A refusal the pages must tell apart carries a stable code
// beside its text.
struct CommandAnswer {
    bool ok = false;
    std::string json;
    std::string code = {};
};

// The code of a refusal while start-up has not finished.
inline constexpr std::string_view STILL_STARTING_CODE = "still_starting";

// The one-shot answer handle of an invocation. It answers exactly once: the first answer wins, and
// an invocation dropped without an answer is rejected, so a page never waits forever. Move-only; it
// may be moved to and answered from any thread.
class Responder {
public:
    using Sink = std::function<void(CommandAnswer)>;

    explicit Responder(Sink sink) : m_sink(std::move(sink)) {}
    Responder(Responder&& other) noexcept : m_sink(std::exchange(other.m_sink, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept
    {
        if (this != &other) {
            drop();
            m_sink = std::exchange(other.m_sink, nullptr);
        }
        return *this;
    }
    Responder(Responder const&) = delete;
    Responder& operator=(Responder const&) = delete;
    ~Responder() { drop(); }

    void resolve(JsonReply const& reply) { send({ true, reply.text() }); }
    void reject(std::string_view text) { send({ false, JsonReply::dump_lenient(std::string(text)) }); }
    void answer(Result<JsonReply> const& result)
    {
        if (result)
            resolve(*result);
        else
            reject(result.error());
    }
    void reject(Error const& error)
    {
        send({ false, JsonReply::dump_lenient(error.render()),
               error.is<StateNotManaged>() ? std::string(STILL_STARTING_CODE) : std::string() });
    }
    bool answered() const { return !m_sink; }

    static constexpr std::string_view DROPPED_TEXT = "the command ended without an answer";

private:
    void send(CommandAnswer answer)
    {
        if (auto sink = std::exchange(m_sink, nullptr))
            sink(std::move(answer));
    }
    void drop()
    {
        if (m_sink)
            reject(DROPPED_TEXT);
    }

    Sink m_sink;
};

// The backend side of `invoke`: the window shell hands every invocation of a name that is not a shell
// operation to the dispatcher. A name the dispatcher does not know is rejected by the shell with
// "Command {name} not found".
class CommandDispatcher {
public:
    virtual ~CommandDispatcher() = default;
    virtual bool handles(std::string_view command) const = 0;
    // Answers through the responder, at once or later from any thread.
    virtual void dispatch(Invocation invocation, Responder responder, AppHandle& app) = 0;
};

// How long one command may keep the ordered queue before the commands after it go ahead.
inline constexpr std::chrono::milliseconds ORDERED_HOLD_LIMIT { 5000 };

// A dispatcher built from named bodies. A synchronous body runs on the calling (main) thread and must
// be quick; an ordered body is synchronous for the page but may wait on the display server or the
// disk, so it runs off the main thread on one queue, one at a time, in the order the invocations
// were delivered; an asynchronous body takes the responder and answers whenever it is done. An
// exception that a body lets out ends only that invocation: it is logged and the invocation
// rejected.
//
// Asynchronous bodies are started from the same queue, so a task never overtakes an ordered command
// delivered before it: a guide request starts only once the focus command sent ahead of it is done.
// A command whose turn on the queue lasts longer than the hold limit (a file on a share that stopped
// answering, a display server that does not reply) goes on running and answers when it is done, but
// the commands after it no longer wait for it: no one command can stop all the others.
class CommandTable final : public CommandDispatcher {
public:
    using SyncBody = std::function<Result<JsonReply>(Invocation const&, AppHandle&)>;
    using AsyncBody = std::function<void(Invocation, Responder, AppHandle&)>;
    // What a prepared task does on the task pool once its preparation has run.
    using TaskBody = std::move_only_function<Result<JsonReply>()>;
    using PrepareBody = std::function<Result<TaskBody>(Invocation const&, AppHandle&)>;

    // The hold limit is measured on `clock`, which must outlive every command dispatched through the
    // table: the queue may still be waiting on a command's turn after the table is gone.
    explicit CommandTable(Clock const& clock = SystemClock::instance(),
                          std::chrono::milliseconds hold_limit = ORDERED_HOLD_LIMIT);

    void add_sync(std::string name, SyncBody body);
    void add_ordered(std::string name, SyncBody body);
    void add_async(std::string name, AsyncBody body);
    // An asynchronous entry whose body runs to its answer on the task pool, where it may block
    // (locks, files, the secret store, the network).
    void add_task(std::string name, SyncBody body);
    // An asynchronous entry in two parts: `prepare` runs in the command's turn on the ordered queue
    // and takes what the task needs as things stand then (a copy of a record, its place among the
    // commands); the task it returns then runs on the task pool. A failed preparation answers at
    // once. Preparations must not wait on anything outside the program. What the task holds is let
    // go of as its body returns, before the answer is sent.
    void add_prepared_task(std::string name, PrepareBody prepare);

    bool handles(std::string_view command) const override;
    void dispatch(Invocation invocation, Responder responder, AppHandle& app) override;

    static std::string not_found_text(std::string_view command);

private:
    struct Entry {
        SyncBody sync;
        SyncBody ordered;
        AsyncBody async;
    };
    std::map<std::string, Entry, std::less<>> m_entries;
    Clock const* m_clock;
    std::chrono::milliseconds m_hold_limit;
    // One worker, so its queue runs in posting order. Declared last: going first, it drops what has
    // not started before the entries go.
    ThreadPool m_ordered_queue { "korivane-order", 1 };
};

} // namespace korivane
