#include "shell/placed_view.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "shell/frame_tag.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_shell::overlay" };

// How many updates may wait for their frames at most: far more than are ever in flight (the page
// draws within a few display frames); beyond it the oldest are forgotten, and their frames, should
// they still come, are not shown.
constexpr std::size_t WAITING_UPDATES = 4096;
constexpr std::uint32_t SERIAL_MASK = 0xffffffu;
// How long the latest update's place must have stood before the view gives up what it kept beyond
// it. Each change of the view's size makes the web view lay out and draw the whole page again, at
// the cost of frames: a target that moves (a dragged window, about one update a display frame)
// keeps the view's size until it stops.
constexpr guint FIT_AFTER_MS = 300;
// The longest wait for frames, in first waits.
constexpr int FRAME_WAIT_GROWTH = 8;

// Whether serial `a` is `b` or came after it, counting modulo 2^24.
bool same_or_later(std::uint32_t a, std::uint32_t b)
{
    return ((a - b) & SERIAL_MASK) < (SERIAL_MASK + 1) / 2;
}

// In whole logical pixels: `value` physical ones divided by the scale, rounded down or up.
int floor_logical(std::int64_t value, int scale)
{
    return static_cast<int>(floor_div(value, scale));
}

int ceil_logical(std::int64_t value, int scale)
{
    return static_cast<int>(ceil_div(value, scale));
}

GdkRectangle united(GdkRectangle a, GdkRectangle const& b)
{
    if (a.width <= 0 || a.height <= 0)
        return b;
    if (b.width > 0 && b.height > 0)
        gdk_rectangle_union(&a, &b, &a);
    return a;
}

} // namespace

PlacedView::PlacedView(GtkWidget* window, GtkFixed* fixed, GtkWidget* view,
                       std::chrono::milliseconds frame_wait)
    : m_window(window), m_fixed(fixed), m_view(view), m_frame_wait_first(frame_wait)
{
    // After the window's own handler that clears what it repaints: this one paints the view's frame
    // and keeps the window from drawing the view at the view's place.
    m_signals.push_back(connect_signal(m_window, "draw", on_window_draw, this));
    m_signals.push_back(connect_signal(m_view, "draw", on_view_draw, this));
    m_signals.push_back(connect_signal(m_window, "realize", on_realize, this));
    watch_frame_clock();
}

PlacedView::~PlacedView()
{
    if (m_fit_source != 0)
        g_source_remove(m_fit_source);
    if (m_frame_check_source != 0)
        g_source_remove(m_frame_check_source);
}

int PlacedView::scale() const
{
    return std::max(1, gtk_widget_get_scale_factor(m_window));
}

void PlacedView::watch_frame_clock()
{
    GdkWindow* gdk = gtk_widget_get_window(m_window);
    GdkFrameClock* clock = gdk ? gdk_window_get_frame_clock(gdk) : nullptr;
    if (clock)
        m_clock_signal = connect_signal(clock, "before-paint", on_before_paint, this);
}

void PlacedView::on_realize(GtkWidget*, gpointer self)
{
    static_cast<PlacedView*>(self)->watch_frame_clock();
}

GdkRectangle PlacedView::in_window(Rect const& area) const
{
    int const s = scale();
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(m_window))
        gdk_window_get_position(gdk, &x, &y);
    std::int64_t const left = std::int64_t { area.x } - std::int64_t { x } * s;
    std::int64_t const top = std::int64_t { area.y } - std::int64_t { y } * s;
    return { floor_logical(left, s), floor_logical(top, s), ceil_logical(area.width, s),
             ceil_logical(area.height, s) };
}

void PlacedView::place(Rect const& area, std::uint32_t serial)
{
    serial &= SERIAL_MASK;
    // Until the page has drawn for the new place the window shows the copy: it is taken now, from
    // the frame that stands on the screen, when that was painted straight from the view.
    if (m_painted_view && m_shown_place) {
        if (auto const current = trusted_place(); current && current->serial == m_shown_place->serial)
            copy_frame(*current);
    }
    GdkRectangle const rect = in_window(area);
    stop_fitting();
    if (m_places.empty() || m_places.back().serial != serial)
        m_places.push_back({ serial, area, false });
    while (m_places.size() > WAITING_UPDATES)
        m_places.pop_front();
    if (m_frame_check_source == 0)
        watch_frames(m_frame_wait_first);
    // The view grows at once to hold the new place but keeps its size beyond it until the page's
    // first frame for the place has come and the place has stood for a moment (fit_view): frames
    // drawn for earlier updates go on coming meanwhile, drawn again by the web view at the view's
    // size, and each is whole only while the view is as large as its update's area. Where the view
    // stands does not matter to what is painted (each frame goes to its own update's place), so
    // where that size would reach past the window (which the toolkit would grow), the view stands
    // further in rather than shrink: a target moving towards the desktop's edge never has its
    // frames cut. Only a window smaller than the view makes it smaller.
    GdkRectangle view { rect.x, rect.y, std::max(rect.width, m_view_rect.width),
                        std::max(rect.height, m_view_rect.height) };
    int const window_width = gtk_widget_get_allocated_width(m_window);
    int const window_height = gtk_widget_get_allocated_height(m_window);
    if (window_width > 1 && window_height > 1) {
        view.width = std::min(view.width, std::max(rect.width, window_width));
        view.height = std::min(view.height, std::max(rect.height, window_height));
        view.x = std::max(0, std::min(rect.x, window_width - view.width));
        view.y = std::max(0, std::min(rect.y, window_height - view.height));
    }
    set_view(view);
}

void PlacedView::set_view(GdkRectangle const& view)
{
    if (view.x == m_view_rect.x && view.y == m_view_rect.y && view.width == m_view_rect.width &&
        view.height == m_view_rect.height)
        return;
    // The view's old and new places are repainted by the toolkit; what was painted elsewhere too.
    if (m_painted)
        gtk_widget_queue_draw_area(m_window, m_painted->x, m_painted->y, m_painted->width, m_painted->height);
    // The web view draws its frames at the view's size from its top left: an update whose area the
    // view no longer holds may be drawn again cut.
    for (auto& waiting : m_places) {
        GdkRectangle const needs = in_window(waiting.area);
        if (needs.width > view.width || needs.height > view.height)
            waiting.cut = true;
    }
    m_view_rect = view;
    gtk_fixed_move(m_fixed, m_view, view.x, view.y);
    gtk_widget_set_size_request(m_view, view.width, view.height);
}

void PlacedView::stop_fitting()
{
    if (m_fit_source != 0) {
        g_source_remove(m_fit_source);
        m_fit_source = 0;
    }
}

gboolean PlacedView::fit_view(gpointer self)
{
    auto& placed = *static_cast<PlacedView*>(self);
    placed.m_fit_source = 0;
    if (!placed.m_places.empty() && placed.m_shown_place &&
        placed.m_shown_place->serial == placed.m_places.back().serial)
        placed.set_view(placed.in_window(placed.m_places.back().area));
    return G_SOURCE_REMOVE;
}

void PlacedView::watch_frames(std::chrono::milliseconds wait)
{
    m_frame_wait = wait;
    m_frames_at_check = m_frames_trusted;
    m_frame_check_source = g_timeout_add(static_cast<guint>(wait.count()), check_frames, this);
}

gboolean PlacedView::check_frames(gpointer self)
{
    auto& placed = *static_cast<PlacedView*>(self);
    placed.m_frame_check_source = 0;
    bool const latest_shown = !placed.m_places.empty() && placed.m_shown_place &&
                              placed.m_shown_place->serial == placed.m_places.back().serial;
    if (latest_shown)
        return G_SOURCE_REMOVE;
    // A view that is not on the screen is handed no frames: it waits until it is.
    bool const stalled = placed.m_frames_trusted == placed.m_frames_at_check;
    auto next_wait = placed.m_frame_wait_first;
    if (stalled && gtk_widget_get_mapped(placed.m_view)) {
        LOG.info("[overlay] no frame came for {} ms while an update waited: the view changes its size to "
                 "have the page draw into new buffers",
                 placed.m_frame_wait.count());
        placed.renew_buffers();
        next_wait = std::min(2 * placed.m_frame_wait, FRAME_WAIT_GROWTH * placed.m_frame_wait_first);
    }
    placed.watch_frames(next_wait);
    return G_SOURCE_REMOVE;
}

void PlacedView::renew_buffers()
{
    if (m_places.empty())
        return;
    // The latest update's size when the view is larger; otherwise a pixel wider or taller, where the
    // window has room. Neither cuts the latest update's frame, which is the one awaited. The view
    // stands where place() would put it.
    GdkRectangle const latest = in_window(m_places.back().area);
    int const window_width = gtk_widget_get_allocated_width(m_window);
    int const window_height = gtk_widget_get_allocated_height(m_window);
    int width = latest.width;
    int height = latest.height;
    if (m_view_rect.width == width && m_view_rect.height == height) {
        if (width < window_width)
            ++width;
        else if (height < window_height)
            ++height;
        else
            return;
    }
    stop_fitting();
    set_view({ std::clamp(latest.x, 0, std::max(0, window_width - width)),
               std::clamp(latest.y, 0, std::max(0, window_height - height)), width, height });
}

bool PlacedView::FrameSurface::prepare(int width, int height, int scale)
{
    bool const fits = m_surface && m_scale == scale && m_width >= width && m_height >= height;
    // Kept between frames, and given back when it has become much larger than what is drawn.
    bool const oversized = m_surface && static_cast<std::int64_t>(m_width) * m_height >
                                            4 * static_cast<std::int64_t>(width) * height;
    if (!fits || oversized) {
        m_surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
        cairo_surface_set_device_scale(m_surface.get(), scale, scale);
        m_width = width;
        m_height = height;
        m_scale = scale;
    }
    if (cairo_surface_status(m_surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_t* cr = cairo_create(m_surface.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_destroy(cr);
    return true;
}

std::pair<int, int> PlacedView::largest_frame() const
{
    int const s = scale();
    GtkAllocation allocation {};
    gtk_widget_get_allocation(m_view, &allocation);
    int width = std::max({ 1, m_view_rect.width, allocation.width });
    int height = std::max({ 1, m_view_rect.height, allocation.height });
    for (auto const& place : m_places) {
        width = std::max(width, ceil_logical(place.area.width, s));
        height = std::max(height, ceil_logical(place.area.height, s));
    }
    return { width, height };
}

void PlacedView::draw_view(cairo_t* cr)
{
    m_rendering = true;
    gboolean handled = FALSE;
    g_signal_emit_by_name(m_view, "draw", cr, &handled);
    m_rendering = false;
}

// The web view paints its frame upside down into the rows of the clip that it is given, mirrored:
// only a clip from the frame's top to at least its bottom gets every row of it. So the frame is
// drawn onto a surface of our own, as tall as any frame may be, through the view's own drawing (the
// toolkit's would clip to the view's place and size).
bool PlacedView::read_view(FrameSurface& surface, int width)
{
    auto const [largest_width, height] = largest_frame();
    if (!surface.prepare(std::min(width, largest_width), height, scale()))
        return false;
    cairo_t* cr = cairo_create(surface.get());
    draw_view(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return true;
}

std::optional<PlacedView::Place> PlacedView::trusted_place()
{
    if (!read_view(m_tag, FRAME_TAG_PIXELS))
        return std::nullopt;
    unsigned char const* pixels = cairo_image_surface_get_data(m_tag.get());
    if (!pixels)
        return std::nullopt;
    int const s = scale();
    std::array<std::uint8_t, FRAME_TAG_PIXELS> alphas {};
    for (int i = 0; i < FRAME_TAG_PIXELS; ++i) {
        // Premultiplied ARGB in native byte order: alpha is the top byte of each 32-bit pixel.
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, pixels + static_cast<std::size_t>(i) * s * 4, sizeof pixel);
        alphas[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pixel >> 24);
    }
    auto const serial = read_frame_tag(alphas);
    if (!serial)
        return std::nullopt;
    if (m_shown_place && !same_or_later(*serial, m_shown_place->serial))
        return std::nullopt;
    auto const named = std::ranges::find(m_places, *serial, &Place::serial);
    if (named == m_places.end() || named->cut)
        return std::nullopt;
    // The web view draws at the view's allocation, which follows the size asked for a moment later.
    GtkAllocation allocation {};
    gtk_widget_get_allocation(m_view, &allocation);
    GdkRectangle const needs = in_window(named->area);
    if (needs.width > allocation.width || needs.height > allocation.height)
        return std::nullopt;
    return *named;
}

bool PlacedView::rests_over(Place const& place) const
{
    GdkRectangle const rect = in_window(place.area);
    GtkAllocation allocation {};
    gtk_widget_get_allocation(m_view, &allocation);
    return rect.x == m_view_rect.x && rect.y == m_view_rect.y && rect.width == m_view_rect.width &&
           rect.height == m_view_rect.height && allocation.width == rect.width &&
           allocation.height == rect.height;
}

void PlacedView::copy_frame(Place const& place)
{
    auto const [width, height] = largest_frame();
    if (!read_view(m_read, width))
        return;
    std::swap(m_shown, m_read);
    m_shown_place = place;
    m_copied_at = g_get_monotonic_time();
}

void PlacedView::settle_on(Place const& place)
{
    while (!m_places.empty() && m_places.front().serial != place.serial)
        m_places.pop_front();
    // The page has drawn for the view's latest place: the view gives up what it kept beyond it
    // once no other place has followed for a moment.
    bool const latest = m_places.back().serial == place.serial;
    if (latest && !rests_over(place) && m_fit_source == 0)
        m_fit_source = g_timeout_add(FIT_AFTER_MS, fit_view, this);
}

void PlacedView::choose_frame()
{
    m_paint_view = false;
    auto const place = trusted_place();
    if (!place) {
        m_fell_back = m_shown_place.has_value();
        return;
    }
    ++m_frames_trusted;
    // Straight from the view while it rests over the update whose copy is kept; the copy is taken
    // again at each update's first frame, after a frame that could not be trusted, and once a second
    // (the page draws the caption again when its font has come).
    constexpr gint64 COPY_AGE_US = 1'000'000;
    bool const copy_current = m_shown_place && m_shown_place->serial == place->serial && !m_fell_back &&
                              g_get_monotonic_time() - m_copied_at < COPY_AGE_US;
    if (copy_current && rests_over(*place))
        m_paint_view = true;
    else
        copy_frame(*place);
    m_fell_back = false;
    settle_on(*place);
}

gboolean PlacedView::on_window_draw(GtkWidget*, cairo_t* cr, gpointer self)
{
    auto& placed = *static_cast<PlacedView*>(self);
    if (!std::exchange(placed.m_frame_chosen, false))
        placed.choose_frame();
    if (!placed.m_shown_place) {
        placed.m_painted.reset();
        placed.m_painted_view = false;
        return TRUE;
    }
    GdkRectangle const rect = placed.in_window(placed.m_shown_place->area);
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    placed.m_painted_view = placed.m_paint_view;
    if (placed.m_paint_view) {
        // The view stands at `rect`, at its size: its frame is drawn whole, as the toolkit would.
        cairo_translate(cr, rect.x, rect.y);
        placed.draw_view(cr);
    } else {
        cairo_set_source_surface(cr, placed.m_shown.get(), rect.x, rect.y);
        cairo_paint(cr);
    }
    cairo_restore(cr);
    placed.m_painted = rect;
    return TRUE;
}

gboolean PlacedView::on_view_draw(GtkWidget*, cairo_t*, gpointer self)
{
    return static_cast<PlacedView*>(self)->m_rendering ? FALSE : TRUE;
}

// A new frame makes the web view ask for a repaint of the view's place only; where the last frame
// was painted and where the frame to show goes are repainted in the same go, so that no part of an
// old frame stays beside a new one.
void PlacedView::on_before_paint(GdkFrameClock*, gpointer self)
{
    auto& placed = *static_cast<PlacedView*>(self);
    placed.m_frame_chosen = false;
    GdkWindow* gdk = gtk_widget_get_window(placed.m_window);
    if (!gdk)
        return;
    cairo_region_t* pending = gdk_window_get_update_area(gdk);
    if (!pending)
        return;
    GdkRectangle whole = placed.m_view_rect;
    if (placed.m_painted)
        whole = united(whole, *placed.m_painted);
    // The frame the repaint will show, chosen now (the web view's drawing takes the frame it has
    // waiting, and hands it out again when asked once more).
    placed.choose_frame();
    placed.m_frame_chosen = true;
    if (placed.m_shown_place)
        whole = united(whole, placed.in_window(placed.m_shown_place->area));
    cairo_region_union_rectangle(pending, &whole);
    gdk_window_invalidate_region(gdk, pending, TRUE);
    cairo_region_destroy(pending);
}

} // namespace korivane
