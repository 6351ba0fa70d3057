#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gfx/geometry.h"
#include "platform/windows.h"

namespace korivane {

// The small window facts that every part of the desktop integration reads.

// Titles are read at most this long, in UTF-16 code units as the original buffers held them: the
// full title for captures and identity, a shorter one for lists and prompts.
inline constexpr std::size_t FULL_TITLE_UNITS = 511;
inline constexpr std::size_t SHORT_TITLE_UNITS = 255;

// The visible frame of a window; the whole window rectangle when no frame is known; none when
// neither is known or it is less than 1 x 1.
std::optional<Rect> window_frame_rect(Windows& windows, WindowId window);
// The same, from facts already read.
std::optional<Rect> window_frame_rect(WindowFacts const& facts);

// The title, at most FULL_TITLE_UNITS long; empty when there is none.
std::string window_title(Windows& windows, WindowId window);
// The title of already read facts, cut to `units`.
std::string title_of(WindowFacts const& facts, std::size_t units);

// The full path of a process's executable; empty on any failure.
std::string window_exe_path(Windows& windows, std::uint32_t process_id);

// The file name without its last extension ("soffice.bin" gives "soffice"); none when the path has no
// file name, the stem is empty or it is not valid UTF-8.
std::optional<std::string> file_stem(std::string_view path);
// The file name with its extension; empty when the path has none or it is not valid UTF-8.
std::string file_name(std::string_view path);

// The stem of the executable of the window's process in its own case; none without a window, for
// process 0, or when the executable cannot be read.
std::optional<std::string> process_exe_stem(Windows& windows, std::optional<WindowId> window);

// The executable name of the host that shows other processes' application windows inside its own.
bool is_frame_host_name(std::string_view exe_stem);

// A window's application: its process, and for a host that shows another process's window, that
// hosted process as well.
struct AppKey {
    std::uint32_t process_id = 0;
    std::optional<std::uint32_t> hosted_process_id;

    bool operator==(AppKey const&) const = default;
};

AppKey app_key_of_window(Windows& windows, WindowId window, std::uint32_t process_id);
bool same_app(Windows& windows, AppKey const& key, WindowId window, std::uint32_t process_id);

// The end of the window's chain of owners (the window itself when it has none); none when the window
// is gone.
std::optional<WindowId> root_owner(Windows& windows, WindowId window);

// Where a window is, as one code: shown, minimised, or gone (no window any more, not visible, or kept
// off the screen).
inline constexpr std::uint8_t WINDOW_SHOWN = 0;
inline constexpr std::uint8_t WINDOW_MINIMIZED = 1;
inline constexpr std::uint8_t WINDOW_GONE = 2;
std::uint8_t window_presence(Windows& windows, WindowId window);

// Brings a minimised window back; true when the window is there and not minimised.
bool restore_target_window(Windows& windows, WindowId window);

// "Title: '{}'\nRect: [{}, {}, {}, {}]" with the window's left, top, right and bottom.
std::string describe_window_for_prompt(Windows& windows, WindowId window);
// "Title: '{}'".
std::string window_title_line(Windows& windows, WindowId window);

} // namespace korivane
