#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <cairo.h>
#include <gtk/gtk.h>

#include "gfx/geometry.h"
#include "shell/gobject_ptr.h"

namespace korivane {

// A web view that covers only the part of its window that its page draws in, moved there by its
// owner; the window itself spans the desktop and stays where it is.
//
// When the view moves, the web view goes on handing over frames that the page drew for the old place
// until the page has drawn for the new one; painted at the view's new place they would show the old
// pointer and caption where they do not belong. So every frame is painted at the place on the desktop
// that it names (its tag, shell/frame_tag.h), and a frame that names no place put here is not painted.
// Moving the view and painting are one repaint of the window, which the compositor shows whole; a
// window that moved instead would show its old content at its new place until the next repaint.
class PlacedView {
public:
    // Main thread. The window holds `fixed`, which holds `view`; all three outlive this object.
    PlacedView(GtkWidget* window, GtkFixed* fixed, GtkWidget* view);
    ~PlacedView();
    PlacedView(PlacedView const&) = delete;
    PlacedView& operator=(PlacedView const&) = delete;

    // Main thread. Puts the view over `area` of the desktop, in physical pixels on whole logical ones.
    void place(Rect const& area);

private:
    struct Place {
        std::uint32_t tag = 0;
        Rect area;
    };
    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    };

    static gboolean on_window_draw(GtkWidget* window, cairo_t* cr, gpointer self);
    static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
    static void on_realize(GtkWidget* window, gpointer self);
    static void on_before_paint(GdkFrameClock* clock, gpointer self);
    static gboolean fit_view(gpointer self);

    // A surface kept between frames, at least this large in logical pixels.
    class FrameSurface {
    public:
        cairo_surface_t* get() const { return m_surface.get(); }
        // Cleared and at least this large; false when it cannot be made.
        bool prepare(int width, int height, int scale);

    private:
        std::unique_ptr<cairo_surface_t, SurfaceDeleter> m_surface;
        int m_width = 0;
        int m_height = 0;
        int m_scale = 0;
    };

    void watch_frame_clock();
    void set_view(GdkRectangle const& view);
    // The largest size, in logical pixels, that the web view's frame may have: that of the view's
    // latest places.
    std::pair<int, int> largest_frame() const;
    // Draws the view's current frame onto `cr` as the web view draws it, nothing else.
    void draw_view(cairo_t* cr);
    // The place that the view's current frame names; none when it names none put here.
    std::optional<Place> frame_place();
    void paint(cairo_t* cr, Place const& place);
    // A place on the desktop in the window's logical pixels.
    GdkRectangle in_window(Rect const& area) const;
    int scale() const;

    GtkWidget* m_window;
    GtkFixed* m_fixed;
    GtkWidget* m_view;
    std::vector<std::unique_ptr<ScopedSignal>> m_signals;
    std::unique_ptr<ScopedSignal> m_clock_signal;
    // The places the view was put over, newest last: a frame names one of them.
    std::deque<Place> m_places;
    // Where the view is, in the window's logical pixels: over its latest place, and while the page has
    // not drawn for that place yet, as large as it was before.
    GdkRectangle m_view_rect { 0, 0, 0, 0 };
    // Where the last frame was painted; none when nothing was.
    std::optional<GdkRectangle> m_painted;
    // The column of the frame that holds its tag, and the whole frame when it is painted elsewhere.
    FrameSurface m_tag_strip;
    FrameSurface m_frame;
    // The place of the frame that the coming repaint paints, read before it.
    std::optional<Place> m_next;
    // The tag of the frame painted last, while the view has not moved since.
    std::optional<std::uint32_t> m_steady_tag;
    // Set while the view draws for this object: the only drawing of the view that is let through.
    bool m_rendering = false;
    // The pending shrink of the view to its latest place, 0 when none is pending.
    guint m_fit_source = 0;
};

} // namespace korivane
