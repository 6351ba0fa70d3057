#include "platform/linux/a11y_host_wire.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "util/file_io.h"

namespace korivane::a11y_wire {

using nlohmann::json;

namespace {

Result<void> send_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        ssize_t const sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return fail("send: {}", os_error_text(errno));
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return {};
}

// False when the peer closed before the first byte; an error when it closed midway.
Result<bool> read_exact(int fd, char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t const got = ::read(fd, data + done, size - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail("read: {}", os_error_text(errno));
        }
        if (got == 0) {
            if (done == 0)
                return false;
            return fail("the peer closed the socket within a message");
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

template<typename T>
void put(json& object, char const* key, std::optional<T> const& value)
{
    if (value)
        object[key] = *value;
}

template<typename T>
std::optional<T> get(json const& object, char const* key)
{
    auto const it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<T>();
}

json rect_to_json(Rect const& r)
{
    return json::array({ r.x, r.y, r.width, r.height });
}

Rect rect_from_json(json const& value)
{
    return Rect { value.at(0).get<std::int32_t>(), value.at(1).get<std::int32_t>(),
                  value.at(2).get<std::uint32_t>(), value.at(3).get<std::uint32_t>() };
}

} // namespace

Result<void> send_frame(int fd, std::string_view text)
{
    if (text.size() > MAX_FRAME_BYTES)
        return fail("message of {} bytes is too large", text.size());
    auto const size = static_cast<std::uint32_t>(text.size());
    std::array<char, 4> const header { static_cast<char>(size & 0xff), static_cast<char>((size >> 8) & 0xff),
                                       static_cast<char>((size >> 16) & 0xff),
                                       static_cast<char>((size >> 24) & 0xff) };
    // One buffer, one send: a reader never waits on half a frame while the writer is scheduled out.
    std::string frame;
    frame.reserve(header.size() + text.size());
    frame.append(header.data(), header.size());
    frame.append(text);
    return send_all(fd, frame.data(), frame.size());
}

Result<std::optional<std::string>> read_frame(int fd)
{
    std::array<unsigned char, 4> header {};
    if (!TRY(read_exact(fd, reinterpret_cast<char*>(header.data()), header.size())))
        return std::optional<std::string> {};
    std::uint32_t const size =
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    if (size > MAX_FRAME_BYTES)
        return fail("message of {} bytes is too large", size);
    std::string text(size, '\0');
    if (size > 0 && !TRY(read_exact(fd, text.data(), size)))
        return fail("the peer closed the socket within a message");
    return std::optional<std::string> { std::move(text) };
}

std::string dump(json const& message)
{
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parse(std::string_view text)
{
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

json window_to_json(WindowFacts const& w)
{
    json value = {
        { "id", w.id },
        { "process_id", w.process_id },
        { "title", w.title },
        { "class_name", w.class_name },
        { "instance_name", w.instance_name },
        { "type", static_cast<int>(w.type) },
        { "visible", w.visible },
        { "minimized", w.minimized },
        { "cloaked", w.cloaked },
        { "click_through", w.click_through },
        { "maximized", w.maximized },
    };
    put(value, "opacity", w.opacity);
    put(value, "owner", w.owner);
    if (w.window_rect)
        value["window_rect"] = rect_to_json(*w.window_rect);
    if (w.frame_rect)
        value["frame_rect"] = rect_to_json(*w.frame_rect);
    return value;
}

WindowFacts window_from_json(json const& value)
{
    WindowFacts w;
    w.id = value.at("id").get<WindowId>();
    w.process_id = value.at("process_id").get<std::uint32_t>();
    w.title = value.at("title").get<std::string>();
    w.class_name = value.at("class_name").get<std::string>();
    w.instance_name = value.at("instance_name").get<std::string>();
    w.type = static_cast<WindowType>(value.at("type").get<int>());
    w.visible = value.at("visible").get<bool>();
    w.minimized = value.at("minimized").get<bool>();
    w.cloaked = value.at("cloaked").get<bool>();
    w.click_through = value.at("click_through").get<bool>();
    w.maximized = value.at("maximized").get<bool>();
    w.opacity = get<std::uint32_t>(value, "opacity");
    w.owner = get<WindowId>(value, "owner");
    if (value.contains("window_rect"))
        w.window_rect = rect_from_json(value.at("window_rect"));
    if (value.contains("frame_rect"))
        w.frame_rect = rect_from_json(value.at("frame_rect"));
    return w;
}

json properties_to_json(A11yProperties const& p)
{
    json value = json::object();
    put(value, "name", p.name);
    put(value, "control_type", p.control_type);
    if (p.bounds)
        value["bounds"] = json::array({ p.bounds->left, p.bounds->top, p.bounds->right, p.bounds->bottom });
    put(value, "offscreen", p.offscreen);
    put(value, "enabled", p.enabled);
    put(value, "class_name", p.class_name);
    if (p.toggle)
        value["toggle"] = static_cast<int>(*p.toggle);
    put(value, "selected", p.selected);
    put(value, "value", p.value);
    if (p.expand)
        value["expand"] = static_cast<int>(*p.expand);
    if (p.grid)
        value["grid"] = json::array({ p.grid->rows, p.grid->columns });
    if (p.password)
        value["password"] = true;
    return value;
}

A11yProperties properties_from_json(json const& value)
{
    A11yProperties p;
    p.name = get<std::string>(value, "name");
    p.control_type = get<std::string>(value, "control_type");
    if (auto const it = value.find("bounds"); it != value.end())
        p.bounds = A11yBounds { it->at(0).get<std::int32_t>(), it->at(1).get<std::int32_t>(),
                                it->at(2).get<std::int32_t>(), it->at(3).get<std::int32_t>() };
    p.offscreen = get<bool>(value, "offscreen");
    p.enabled = get<bool>(value, "enabled");
    p.class_name = get<std::string>(value, "class_name");
    if (auto const toggle = get<int>(value, "toggle"))
        p.toggle = static_cast<A11yToggle>(*toggle);
    p.selected = get<bool>(value, "selected");
    p.value = get<std::string>(value, "value");
    if (auto const expand = get<int>(value, "expand"))
        p.expand = static_cast<A11yExpand>(*expand);
    if (auto const it = value.find("grid"); it != value.end())
        p.grid = A11yGridSize { it->at(0).get<std::int32_t>(), it->at(1).get<std::int32_t>() };
    p.password = value.value("password", false);
    return p;
}

json query_to_json(A11yQuery const& query, std::chrono::steady_clock::time_point now)
{
    json value = {
        { "scope", query.scope == A11yScope::children ? "children" : "descendants" },
        { "control_types", query.control_types },
        { "max_depth", query.max_depth },
        { "max_visited", query.max_visited },
    };
    if (query.deadline) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(*query.deadline - now);
        value["deadline_ms"] = std::max<std::int64_t>(left.count(), 0);
    }
    return value;
}

A11yQuery query_from_json(json const& value, std::chrono::steady_clock::time_point now)
{
    A11yQuery query;
    query.scope =
        value.at("scope").get<std::string>() == "children" ? A11yScope::children : A11yScope::descendants;
    query.control_types = value.at("control_types").get<std::vector<std::string>>();
    query.max_depth = value.at("max_depth").get<int>();
    query.max_visited = value.at("max_visited").get<std::size_t>();
    if (auto const left = get<std::int64_t>(value, "deadline_ms"))
        query.deadline = now + std::chrono::milliseconds(*left);
    return query;
}

} // namespace korivane::a11y_wire
