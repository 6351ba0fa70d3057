/*
 * Talks to the Blender add-on over a loopback TCP connection and turns its JSON replies into
 * checked values and prompt text. Each query opens a connection of its own, sends one line and
 * reads one line back, with a single deadline over the whole exchange and a shorter limit on each
 * wait. The `bridge_reply` helpers assume nothing about a reply's shape: a field that is missing
 * or of the wrong type becomes none. The probe and the state block send the same "state" query,
 * one for the versions and the other for the facts about the scene.
 */
#include "locator/adapters/blender_bridge.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/file_io.h"
#include "util/json/json.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::locator::adapters::blender" };

// Both time-outs limit a single wait, not a whole step: `send_all` and `read_line` start a new
// wait on every round, so only the exchange's deadline bounds their total.
constexpr std::chrono::milliseconds CONNECT_TIMEOUT { 200 };
constexpr std::chrono::milliseconds IO_TIMEOUT { 700 };
constexpr std::size_t READ_BUFFER = 8192;

constexpr std::string_view STATE_HEADER =
    "\n[App State — Blender] authoritative for the fields listed here; the "
    "screenshot remains authoritative for layout and anything not listed.\n";

// The step becomes the outermost message and the system's text for the error number its cause.
std::unexpected<Error> step_failed(char const* step, int error_number)
{
    return std::unexpected(Error(step).with_cause(os_error_text(error_number)));
}

// Waits until the socket is ready for `events`, for at most `step_limit` and never past the
// exchange's deadline. The real wait is cut into short slices so that a deadline on a hand-driven
// clock is seen soon after the clock passes it.
Result<void> wait_ready(int fd, short events, std::chrono::milliseconds step_limit, Deadline const& deadline,
                        char const* step)
{
    constexpr std::chrono::milliseconds SLICE { 100 };
    // The step's limit runs on the real clock and the exchange's deadline on the caller's, so a
    // hand-driven clock that stands still cannot keep the wait going.
    auto const step_end = std::chrono::steady_clock::now() + step_limit;
    while (true) {
        if (deadline.expired())
            return step_failed(step, ETIMEDOUT);
        // Rounded up, so that a last 0.4 ms counts as 1 ms. Rounded down, the step would end
        // early, and the same remainder of the exchange below would become a poll of 0 ms that
        // spins without waiting.
        auto const step_left =
            std::chrono::ceil<std::chrono::milliseconds>(step_end - std::chrono::steady_clock::now());
        if (step_left.count() <= 0)
            return step_failed(step, ETIMEDOUT);
        auto const exchange_left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
        pollfd waiting { fd, events, 0 };
        // The shortest of the three wins: with 700 ms left for the step and 60 ms for the
        // exchange, the poll lasts 60 ms and not the full slice.
        int const ready =
            ::poll(&waiting, 1, static_cast<int>(std::min({ step_left, exchange_left, SLICE }).count()));
        // `poll` also reports a socket that failed or was hung up, so success here means only that
        // the caller's next operation will not block. That operation brings out the error itself.
        if (ready > 0)
            return {};
        // An interrupted poll and a slice that ran out both go round again, where the two limits
        // are checked anew.
        if (ready < 0 && errno != EINTR)
            return step_failed(step, errno);
    }
}

Result<UniqueFd> connect_bridge(std::uint16_t port, Deadline const& deadline)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, "127.0.0.1", &address.sin_addr) != 1)
        return fail("bridge addr");
    // Non-blocking for the whole exchange: every wait is a poll bounded by the step's time-out and
    // the exchange's deadline.
    UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_fd.valid())
        return step_failed("bridge connect", errno);
    // A non-blocking connect either finishes at once or goes on in the background with
    // EINPROGRESS. The socket becomes writable when the attempt is over, whether it succeeded or
    // not.
    if (::connect(socket_fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return step_failed("bridge connect", errno);
        TRY(wait_ready(socket_fd.get(), POLLOUT, CONNECT_TIMEOUT, deadline, "bridge connect"));
        int error = 0;
        socklen_t length = sizeof error;
        // Being writable does not prove a connection, so the outcome is read from SO_ERROR. If
        // that call itself fails, `error` is still 0 and `errno` holds the reason.
        if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return step_failed("bridge connect", error ? error : errno);
    }
    return socket_fd;
}

Result<void> send_all(int fd, std::string_view bytes, char const* step, Deadline const& deadline)
{
    while (!bytes.empty()) {
        TRY(wait_ready(fd, POLLOUT, IO_TIMEOUT, deadline, step));
        // MSG_NOSIGNAL turns a connection closed by the other side into an EPIPE error; without
        // it, the signal SIGPIPE would by default end the whole program.
        auto const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return step_failed(step, errno);
        }
        // `send` may take only part of the bytes; the rest goes out on the next round.
        bytes.remove_prefix(std::size_t(sent));
    }
    return {};
}

// Up to and including the first line feed, or to the end of the stream. Each read may wait its own
// time-out, and the whole line no longer than the exchange's deadline: a local program on the port
// that sends a byte now and then would otherwise keep the reader for as long as it liked.
Result<std::string> read_line(int fd, Deadline const& deadline)
{
    std::string line;
    char buffer[READ_BUFFER];
    while (true) {
        TRY(wait_ready(fd, POLLIN, IO_TIMEOUT, deadline, "bridge read"));
        auto const got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return step_failed("bridge read", errno);
        }
        // A reply that ends without a line feed is accepted as it stands. A connection closed
        // without any reply gives an empty line, which is left to the JSON parser to judge.
        if (got == 0)
            break;
        std::string_view const chunk(buffer, std::size_t(got));
        auto const newline = chunk.find('\n');
        // Bytes after the line feed are dropped, which loses nothing needed because the connection
        // serves one reply. In the chunk "{}\nx" the line feed is at 2, so 3 bytes are kept.
        line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
        // Checked after every chunk, so the line never outgrows the limit by more than one read
        // buffer.
        if (line.size() > BLENDER_REPLY_LIMIT)
            return std::unexpected(Error("bridge read").with_cause("reply longer than 1 MiB"));
        if (newline != std::string_view::npos)
            break;
    }
    // Checked on the whole line, since a character of several bytes may be split between two
    // reads.
    if (!unicode::is_valid_utf8(line))
        return std::unexpected(Error("bridge read").with_cause("reply is not UTF-8"));
    return line;
}

} // namespace

Result<json::Value> blender_bridge_query(std::string_view query, std::uint16_t port, Clock const& clock)
{
    // One deadline is shared by the connect, both sends and the read, so a slow step leaves less
    // time for those after it.
    Deadline const deadline(clock, BLENDER_EXCHANGE_LIMIT);
    auto const connection = TRY(connect_bridge(port, deadline));
    TRY(send_all(connection.get(), query, "bridge send", deadline));
    TRY(send_all(connection.get(), "\n", "bridge send nl", deadline));
    auto const line = TRY(read_line(connection.get(), deadline));
    auto value = json::parse(line);
    if (!value)
        return std::unexpected(Error("bridge reply parse").with_cause(value.error().render()));
    return std::move(*value);
}

namespace bridge_reply {

// Unsigned values are handled apart, so that one above INT64_MAX gives none and does not wrap to a
// negative number. Numbers stored as floating point give none as well.
std::optional<std::int64_t> integer(json::Value const& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto const u = value.get<std::uint64_t>();
        if (u <= std::uint64_t(INT64_MAX))
            return std::int64_t(u);
    }
    return std::nullopt;
}

// None means that there is no such array; an array without strings gives an empty list. Elements
// of other types are skipped, not treated as an error.
std::optional<std::vector<std::string>> string_list(json::Value const& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto const found = object.find(std::string(key));
    if (found == object.end() || !found->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (auto const& element : *found)
        if (element.is_string())
            out.push_back(element.get<std::string>());
    return out;
}

std::optional<std::int64_t> window_height(json::Value const& reply)
{
    if (!reply.is_object() || !reply.contains("window"))
        return std::nullopt;
    auto const& window = reply["window"];
    // The height is the second element; the first is not read.
    if (!window.is_array() || window.size() < 2)
        return std::nullopt;
    return integer(window[1]);
}

// The bridge measures y from the bottom of the window and the screen from the top, so the upper
// edge lies at height - y - h below the client origin. With the origin (100, 50), height 900 and
// the rectangle [20, 800, 30, 40], x is 100 + 20 = 120 and y is 50 + 900 - 800 - 40 = 110.
std::optional<Rect> screen_rect(json::Value const& rect, Point client_origin, std::int64_t height)
{
    if (!rect.is_array())
        return std::nullopt;
    std::vector<std::int32_t> numbers;
    // An element that is not an integer is skipped, so [1, 2, 3, "4"] yields three numbers and is
    // refused by the count below. Each number keeps only its low 32 bits.
    for (auto const& element : rect)
        if (auto const n = integer(element))
            numbers.push_back(static_cast<std::int32_t>(static_cast<std::uint64_t>(*n)));
    if (numbers.size() != 4)
        return std::nullopt;
    auto const x = numbers[0], y = numbers[1], w = numbers[2], h = numbers[3];
    // 32-bit sums, wrapping as the conversion always has.
    auto const ox = static_cast<std::uint32_t>(client_origin.x);
    auto const oy = static_cast<std::uint32_t>(client_origin.y);
    auto const screen_x = static_cast<std::int32_t>(ox + static_cast<std::uint32_t>(x));
    auto const screen_y =
        static_cast<std::int32_t>(oy + static_cast<std::uint32_t>(height) - static_cast<std::uint32_t>(y) -
                                  static_cast<std::uint32_t>(h));
    // A negative width or height becomes 0 first; converted directly, -1 would turn into
    // 4294967295.
    return Rect { screen_x, screen_y, std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0)) };
}

// Drops control characters, line breaks and tabs among them, and the Unicode line and paragraph
// separators. The state block puts each fact on its own line, so an object name with a line break
// in it would otherwise look like a further fact.
std::string clean_text(std::string_view text)
{
    std::string out;
    for (char32_t const c : unicode::code_points(text))
        if (!(c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029))
            unicode::append_utf8(out, c);
    return out;
}

} // namespace bridge_reply

// Gives the add-on's version and Blender's own version text, which is empty when the reply has no
// such string. Without an integer "bridge_version" the answer is none, even though something
// replied on the port.
std::optional<std::pair<std::int64_t, std::string>> blender_bridge_probe(std::uint16_t port,
                                                                         Clock const& clock)
{
    auto reply = blender_bridge_query(R"({"q":"state"})", port, clock);
    if (!reply || !reply->is_object() || !reply->contains("bridge_version"))
        return std::nullopt;
    auto const version = bridge_reply::integer((*reply)["bridge_version"]);
    if (!version)
        return std::nullopt;
    auto const blender = reply->value("blender", json::Value {});
    return std::pair { *version, blender.is_string() ? blender.get<std::string>() : std::string {} };
}

namespace {

// The value of a string field, cleaned; none when absent or not a string.
std::optional<std::string> text_field(json::Value const& reply, char const* key)
{
    auto const found = reply.find(key);
    if (found == reply.end() || !found->is_string())
        return std::nullopt;
    return bridge_reply::clean_text(found->get_ref<std::string const&>());
}

std::string joined_clean(std::vector<std::string> const& names)
{
    std::string out;
    for (auto const& name : names) {
        if (!out.empty())
            out += ", ";
        out += bridge_reply::clean_text(name);
    }
    return out;
}

void append_object_lines(std::string& block, json::Value const& reply)
{
    auto const found = reply.find("active_object");
    // Absent and null both mean that nothing is active. Any other value gets a line with "?" for
    // each part that cannot be read: an object with only the name Cube gives `active_object:
    // "Cube" (?)`.
    if (found == reply.end() || found->is_null()) {
        block += "active_object: none\n";
        return;
    }
    auto part = [&](char const* key) {
        if (found->is_object())
            if (auto text = text_field(*found, key))
                return *text;
        return std::string("?");
    };
    block += fmt::format("active_object: \"{}\" ({})\n", part("name"), part("type"));
}

void append_brush_lines(std::string& block, json::Value const& reply)
{
    auto const brushes = bridge_reply::string_list(reply, "brushes");
    // Without brushes nothing is written, so the advice to use the exact names never appears
    // without a list to take them from.
    if (!brushes || brushes->empty())
        return;
    auto const open = reply.find("brush_shelf_open");
    // The shelf counts as open only when the flag is there and true; a missing flag or one of
    // another type reads as collapsed.
    bool const shown = open != reply.end() && open->is_boolean() && open->get<bool>();
    block += fmt::format("brush_shelf_visible: {}\n", shown ? "yes" : "no (collapsed)");
    block += fmt::format("available_brushes ({}): {}\n", brushes->size(), joined_clean(*brushes));
    block +=
        "Use these EXACT brush names; do not invent others. When the shelf is collapsed the brush is chosen "
        "from the brush selector in the tool header (it shows the active brush's name).\n";
}

} // namespace

std::optional<std::string> blender_state_block(AdapterPorts ports, WindowId window)
{
    // `app_state_block` passes every window it could not place, so other programs are turned away
    // here, before any exchange with the bridge.
    if (window_exe_stem(ports.windows, window) != "blender")
        return std::nullopt;
    auto reply = blender_bridge_query(R"({"q":"state"})", ports.bridge_port);
    if (!reply || !reply->is_object() || reply->contains("error"))
        return std::nullopt;
    auto const& r = *reply;
    std::string block(STATE_HEADER);
    struct Line {
        char const* key;
        char const* label;
    };
    // Pairs the reply's field with the name printed in the block; only "workspace" is printed
    // under a different one. A field that is missing or not a string leaves its line out.
    static constexpr Line plain[] = { { "blender", "blender" },
                                      { "mode", "mode" },
                                      { "workspace", "workspace_tab" },
                                      { "active_tool", "active_tool" },
                                      { "viewport_shading", "viewport_shading" } };
    for (auto const& line : plain)
        if (auto text = text_field(r, line.key))
            block += fmt::format("{}: {}\n", line.label, *text);
    append_object_lines(block, r);
    if (r.contains("selected_count"))
        if (auto const count = bridge_reply::integer(r["selected_count"]))
            block += fmt::format("selected_objects: {}\n", *count);
    if (auto const objects = bridge_reply::string_list(r, "objects"); objects && !objects->empty())
        block += fmt::format("scene_objects: {}\n", joined_clean(*objects));
    if (auto brush = text_field(r, "active_brush"))
        block += fmt::format("active_brush: \"{}\"\n", *brush);
    append_brush_lines(block, r);
    // An older add-on adds a warning to the log and a note to the block, but the facts gathered
    // above are kept. A version that is equal, newer or not an integer adds nothing.
    if (r.contains("bridge_version"))
        if (auto const version = bridge_reply::integer(r["bridge_version"]);
            version && *version < BLENDER_BRIDGE_VERSION) {
            LOG.warn("[blender] stale bridge addon: v{} < expected v{} — reinstall korivane_bridge.py from "
                     "the pack "
                     "and restart Blender",
                     *version, BLENDER_BRIDGE_VERSION);
            block += "note: the Korivane Blender add-on is out of date; some facts may be missing.\n";
        }
    return block;
}

} // namespace korivane
