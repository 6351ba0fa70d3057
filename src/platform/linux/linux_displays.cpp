/*
 * Describes an X11 desktop as monitor records, a work area and a screen rectangle, asking the
 * server again on each call. Every method starts from the calling thread's X connection and
 * returns an empty result when there is none. Monitor listing falls back to a single record for
 * the whole screen when RandR cannot supply a list. Requests that may fail on the server run under
 * an ErrorTrap, since Xlib's default error handler ends the process.
 */
#include "platform/linux/linux_displays.h"

#include <X11/extensions/Xrandr.h>

#include "platform/linux/edid.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/xft_dpi.h"

namespace korivane {

namespace {

using x11::Connection;
using x11::ErrorTrap;

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const
    {
        if (monitors)
            XRRFreeMonitors(monitors);
    }
};

// The length of 64 counts 32-bit units, so up to 256 bytes are read: the first block and one
// extension. With format 8, count is a number of bytes and fits the span directly.
std::optional<std::string> output_edid_name(Connection& x, RROutput output)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    // An output can disappear between the listing and this request; the trap turns that into a
    // missing name.
    ErrorTrap trap(x.display());
    // EDID blocks are 128 bytes, with extension blocks after the first; the name is in the first.
    auto const status = XRRGetOutputProperty(x.display(), output, x.atom("EDID"), 0, 64, False, False,
                                             AnyPropertyType, &type, &format, &count, &bytes_after, &data);
    x11::XMemory<unsigned char> owned(data);
    if (status != Success || trap.caught() || format != 8 || !data)
        return std::nullopt;
    return edid_monitor_name(std::span<std::uint8_t const>(data, count));
}

} // namespace

std::vector<MonitorRecord> LinuxDisplays::monitors()
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return {};
    auto& x = **connection;

    // One DPI for the whole screen: X has no per-monitor scale.
    double dpi = 0;
    // A missing or unparsable resource leaves the DPI at 0, which stands for unknown in the
    // records.
    if (auto const resources = x.property(x.root(), XA_RESOURCE_MANAGER, XA_STRING))
        dpi = parse_xft_dpi(resources->text()).value_or(0);

    // A server that cannot tell its monitors (no RandR 1.5, or none reported) still shows a screen:
    // one monitor covering it keeps captures and placement working there.
    auto const whole_screen = [&] {
        MonitorRecord record;
        int const screen = DefaultScreen(x.display());
        // Clamped before the cast, because a negative size would wrap to a huge unsigned one.
        record.rect = { 0, 0, static_cast<std::uint32_t>(std::max(DisplayWidth(x.display(), screen), 0)),
                        static_cast<std::uint32_t>(std::max(DisplayHeight(x.display(), screen), 0)) };
        record.primary = true;
        record.device_name = "screen";
        record.dpi = dpi;
        return std::vector<MonitorRecord> { std::move(record) };
    };

    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Monitors came with RandR 1.5.
    if (!XRRQueryExtension(x.display(), &event_base, &error_base) ||
        !XRRQueryVersion(x.display(), &major, &minor) || (major == 1 && minor < 5))
        return whole_screen();

    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors;
    {
        ErrorTrap trap(x.display());
        // True asks for active monitors only. The array is one allocation, freed by the deleter on
        // each way out.
        monitors.reset(XRRGetMonitors(x.display(), x.root(), True, &count));
        if (trap.caught() || !monitors || count <= 0)
            return whole_screen();
    }

    std::vector<MonitorRecord> records;
    for (int i = 0; i < count; ++i) {
        auto const& m = monitors.get()[i];
        MonitorRecord record;
        record.rect = { m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                        static_cast<std::uint32_t>(std::max(m.height, 0)) };
        record.primary = m.primary != 0;
        {
            // A failed lookup of the name atom leaves device_name unset and keeps the monitor in
            // the list.
            ErrorTrap trap(x.display());
            x11::XMemory<char> name(XGetAtomName(x.display(), m.name));
            if (name && !trap.caught())
                record.device_name = name.get();
        }
        // A monitor may span several outputs; the first one that yields an EDID name settles it.
        for (int o = 0; o < m.noutput && !record.friendly_name; ++o)
            record.friendly_name = output_edid_name(x, m.outputs[o]);
        record.dpi = dpi;
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<Rect> LinuxDisplays::work_area()
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return std::nullopt;
    auto& x = **connection;
    auto const areas = x.cardinals(x.root(), "_NET_WORKAREA");
    if (!areas || areas->size() < 4)
        return std::nullopt;
    // One x, y, width, height per workspace.
    std::size_t desktop = 0;
    if (auto const current = x.cardinals(x.root(), "_NET_CURRENT_DESKTOP"); current && !current->empty())
        desktop = current->front();
    // Falls back to the first workspace when the list is too short for the current one. With 8
    // values, desktop 1 needs 8 and starts at index 4, while desktop 2 would need 12 and becomes
    // 0.
    if ((desktop + 1) * 4 > areas->size())
        desktop = 0;
    auto const* a = &(*areas)[desktop * 4];
    return Rect { static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]),
                  static_cast<std::uint32_t>(a[2]), static_cast<std::uint32_t>(a[3]) };
}

std::optional<Rect> LinuxDisplays::root_rect()
{
    auto connection = Connection::for_this_thread();
    if (!connection)
        return std::nullopt;
    auto& x = **connection;
    int const screen = DefaultScreen(x.display());
    int const width = DisplayWidth(x.display(), screen);
    int const height = DisplayHeight(x.display(), screen);
    // An unusable size gives no rectangle here, whereas monitors() clamps it to 0 and still
    // returns a record.
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return Rect { 0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
}

} // namespace korivane
