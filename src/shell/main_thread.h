#pragma once

#include <functional>

#include <glib.h>

namespace korivane::main_thread {

// Records the calling thread as the GTK main thread (once, when the shell is made).
void mark_current();
bool is_current();

// Runs the work on the main thread later, from any thread; it never runs inside this call.
void post(std::function<void()> work);
// Runs the work on the main thread once the delay has passed.
void post_after(unsigned delay_ms, std::function<void()> work);

// Releases a GObject reference on the main thread (now, when already on it).
void unref_on_main(gpointer object);

} // namespace korivane::main_thread
