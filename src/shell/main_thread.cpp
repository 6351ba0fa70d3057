/*
 * Hands work from any thread to the GLib main loop as one-shot sources. Each source owns a heap
 * copy of its function: `run_once` calls it and ends the source, whose destroy notification,
 * `free_work`, deletes it.
 */
#include "shell/main_thread.h"

#include <atomic>
#include <thread>

#include <glib-object.h>

namespace korivane::main_thread {
namespace {

// The default id matches no running thread, so `is_current` is false everywhere until
// `mark_current` has run.
std::atomic<std::thread::id> g_main_thread_id {};

gboolean run_once(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void mark_current()
{
    g_main_thread_id.store(std::this_thread::get_id());
}

bool is_current()
{
    return g_main_thread_id.load() == std::this_thread::get_id();
}

void post(std::function<void()> work)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), free_work);
}

void post_after(unsigned delay_ms, std::function<void()> work)
{
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run_once, new std::function<void()>(std::move(work)),
                       free_work);
}

void unref_on_main(gpointer object)
{
    if (!object)
        return;
    if (is_current()) {
        g_object_unref(object);
        return;
    }
    // The callback does nothing; the release happens in the destroy notification.
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) { return gboolean(G_SOURCE_REMOVE); }, object, g_object_unref);
}

} // namespace korivane::main_thread
