#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_handle.h"

namespace korivane::testing {

// An application handle without a window shell: it records events, shows and exits, and runs main-
// thread work and timers only when a test says so, with time moved by hand.
class FakeAppHandle final : public AppHandle {
public:
    struct Emitted {
        std::optional<std::string> label;
        std::string event;
        std::string payload_json;
    };

    std::set<std::string> windows { "panel", "overlay" };
    std::vector<std::string> shown;
    std::vector<std::string> configured;
    std::vector<Emitted> emitted;
    std::vector<int> exit_codes;
    // Answers of show_window and configure_overlay, per label; success when absent.
    std::map<std::string, std::string> show_failures;
    std::map<std::string, std::string> configure_failures;
    AppFolders app_folders;
    // What set_clipboard_text put there, and its failure text when set.
    std::vector<std::string> clipboard;
    std::optional<std::string> clipboard_failure;
    // Every address open_url was asked for, and what it answers (success when unset). Called on the
    // caller's thread.
    std::vector<std::string> opened_urls;
    std::function<Result<void>(std::string const& url)> url_opener;

    void emit_all(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
    void run_on_main(std::function<void()> work) override;
    void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    void exit(int code) override { exit_codes.push_back(code); }
    StateRegistry& state() override { return m_state; }
    AppFolders const& folders() const override { return app_folders; }
    std::string_view version() const override { return "0.7.47"; }
    bool has_window(std::string_view label) const override { return windows.contains(std::string(label)); }
    Result<void> show_window(std::string_view label) override;
    Result<void> configure_overlay(std::string_view label) override;
    Result<void> set_clipboard_text(std::string_view text) override;
    Result<void> open_url(std::string_view url) override;

    // The events emitted so far, read while commands may still emit from their threads.
    std::vector<Emitted> emitted_so_far() const
    {
        std::lock_guard lock(m_mutex);
        return emitted;
    }

    // Moves the clock on, running every timer that falls due (including timers those timers start)
    // in the order they fall due.
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return m_now; }
    std::size_t pending_timers() const
    {
        std::lock_guard lock(m_mutex);
        return m_timers.size();
    }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::size_t order;
        std::function<void()> work;
    };

    StateRegistry m_state;
    // Commands emit and post from worker threads; guards `emitted` and the timers.
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_now { 0 };
    std::size_t m_next_order = 0;
    std::vector<Timer> m_timers;
};

} // namespace korivane::testing
