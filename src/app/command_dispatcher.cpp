#include "app/command_dispatcher.h"

#include <exception>

#include "util/log.h"
#include "util/runtime.h"
#include "util/stall_watch.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

std::string failure_text(std::string_view command, std::exception_ptr const& thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (std::exception const& error) {
        return fmt::format("command {} failed: {}", command, error.what());
    } catch (...) {
        return fmt::format("command {} failed", command);
    }
}

// The bodies run inside the window shell's callbacks, on the queue's worker or on a pool task, which
// an exception must never cross: it would end the whole program over one page's bad arguments.
template<class Run>
void run_guarded(std::string_view command, Responder& responder, Run run)
{
    try {
        run();
    } catch (...) {
        std::string const text = failure_text(command, std::current_exception());
        LOG.error("[commands] {}", text);
        responder.reject(text);
    }
}

} // namespace

CommandTable::CommandTable(Clock const& clock, std::chrono::milliseconds hold_limit)
    : m_clock(&clock), m_hold_limit(hold_limit)
{}

void CommandTable::add_sync(std::string name, SyncBody body)
{
    m_entries.insert_or_assign(std::move(name), Entry { std::move(body), nullptr, nullptr });
}

void CommandTable::add_ordered(std::string name, SyncBody body)
{
    m_entries.insert_or_assign(std::move(name), Entry { nullptr, std::move(body), nullptr });
}

void CommandTable::add_async(std::string name, AsyncBody body)
{
    m_entries.insert_or_assign(std::move(name), Entry { nullptr, nullptr, std::move(body) });
}

void CommandTable::add_task(std::string name, SyncBody body)
{
    add_async(name,
              [name, body = std::move(body)](Invocation invocation, Responder responder, AppHandle& app) {
                  spawn_task([name, body, invocation = std::move(invocation),
                              responder = std::move(responder), &app]() mutable {
                      run_guarded(name, responder, [&] { responder.answer(body(invocation, app)); });
                  });
              });
}

void CommandTable::add_prepared_task(std::string name, PrepareBody prepare)
{
    add_async(name, [name, prepare = std::move(prepare)](Invocation invocation, Responder responder,
                                                         AppHandle& app) {
        run_guarded(name, responder, [&] {
            auto task = prepare(invocation, app);
            if (!task) {
                responder.reject(task.error());
                return;
            }
            spawn_task([name, task = std::move(*task), responder = std::move(responder)]() mutable {
                run_guarded(name, responder, [&] {
                    // What the task holds (a step command's place among the commands at work) ends
                    // as its body returns, before the answer goes: a page that asks right after the
                    // answer never hears of the command as still at work.
                    auto body = std::move(task);
                    auto reply = body();
                    body = nullptr;
                    responder.answer(std::move(reply));
                });
            });
        });
    });
}

bool CommandTable::handles(std::string_view command) const
{
    return m_entries.contains(command);
}

void CommandTable::dispatch(Invocation invocation, Responder responder, AppHandle& app)
{
    auto found = m_entries.find(invocation.command);
    if (found == m_entries.end()) {
        responder.reject(not_found_text(invocation.command));
        return;
    }
    auto const& entry = found->second;
    if (entry.sync) {
        run_guarded(invocation.command, responder, [&] { responder.answer(entry.sync(invocation, app)); });
        return;
    }
    std::string name = invocation.command;
    TaskFunction turn = [ordered = entry.ordered, async = entry.async, invocation = std::move(invocation),
                         responder = std::move(responder), &app]() mutable {
        std::string const command = invocation.command;
        run_guarded(command, responder, [&] {
            if (ordered)
                responder.answer(ordered(invocation, app));
            else
                // A body that throws before answering drops its responder, which rejects the
                // invocation.
                async(std::move(invocation), std::move(responder), app);
        });
    };
    // The queue's worker only keeps the order: each turn runs on the task pool while the worker waits
    // for it, for at most the hold limit. A job the queue or the pool drops unstarted (at exit) drops
    // its responder, which rejects the invocation, and ends its turn.
    m_ordered_queue.post([turn = std::move(turn), command = std::move(name), clock = m_clock,
                          limit = m_hold_limit]() mutable {
        auto [ended, done] = OneShot<bool>::make();
        spawn_task([turn = std::move(turn), ended = std::move(ended)]() mutable {
            turn();
            ended.send(true);
        });
        // The turn shows no progress to the queue: the limit counts from its start.
        auto const started = clock->steady_now();
        auto const waited = wait_while_progressing<bool>(done, *clock, limit, [started] { return started; });
        if (!waited && waited.error() == RecvError::timeout)
            LOG.warn("[commands] {} still runs after {} ms; the commands after it go ahead", command,
                     limit.count());
    });
}

std::string CommandTable::not_found_text(std::string_view command)
{
    return fmt::format("Command {} not found", command);
}

} // namespace korivane
