#pragma once

#include <chrono>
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
// Every update the page draws has a serial, and every frame names the serial of the update it was
// drawn for (shell/frame_tag.h). The owner puts the view over each update's area before sending the
// update. The web view goes on handing over frames drawn for earlier updates until the page has drawn
// the new one, and draws them again at the view's new size, which would cut them were it smaller:
// so the view keeps a size that holds every update whose frames may still come (standing further in
// where the desktop's edge is near, since where it stands does not change what is painted), and
// takes the size of the latest only once that has stood for a moment. Still, a frame is shown
// only when it names the update on the screen or a newer one and was drawn at a size that holds all of
// that update's area; a frame that names no update, an older one, or one that the view has since been
// too small for is not shown, and the window shows its own copy of the last frame it trusted, at the
// place that frame was drawn for: never a cut frame, never nothing in its place.
// Reading a whole frame for that copy costs as much again as painting it, so while the view rests
// over its update the frames are painted straight from the view, after reading only the few pixels
// that name them; the copy is taken again from the first frame of each update, when the view is about
// to move, after a frame could not be trusted, and once a second.
// Moving the view and painting are one repaint of the window, which the compositor shows whole.
// A web process that has just started may send the first buffers it draws into before the web view
// listens for them (seen with WebKitGTK 2.50 after the page's process crashed and a new one took
// over): the page then draws for every update and the view shows none of it, as long as its size
// stays. So while an update waits, a view whose frames have stopped coming changes its size by a
// pixel, which has the web process draw into new buffers that the web view does know.
class PlacedView {
public:
    // How long an update may wait while the view hands over no frame at all before the view's size is
    // changed. A page draws within a few display frames; one that starts again waits up to a second
    // and a half for its look, and a size change meanwhile costs one frame. While no frame comes
    // after a change, each wait is twice as long as the last, up to eight times this: a page whose
    // process is still starting is not made to lay itself out again and again.
    static constexpr std::chrono::milliseconds FRAME_WAIT { 1000 };

    // Main thread. The window holds `fixed`, which holds `view`; all three outlive this object.
    PlacedView(GtkWidget* window, GtkFixed* fixed, GtkWidget* view,
               std::chrono::milliseconds frame_wait = FRAME_WAIT);
    ~PlacedView();
    PlacedView(PlacedView const&) = delete;
    PlacedView& operator=(PlacedView const&) = delete;

    // Main thread. Makes the view hold `area` of the desktop, in physical pixels on whole logical
    // ones, for the update numbered `serial` (counted modulo 2^24), which the page is sent next.
    void place(Rect const& area, std::uint32_t serial);

private:
    struct Place {
        std::uint32_t serial = 0;
        Rect area;
        // The view was made smaller than the area since: the web view may have drawn the update's
        // frame again cut to that size.
        bool cut = false;
    };
    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    };

    static gboolean on_window_draw(GtkWidget* window, cairo_t* cr, gpointer self);
    static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
    static void on_realize(GtkWidget* window, gpointer self);
    static void on_before_paint(GdkFrameClock* clock, gpointer self);
    static gboolean fit_view(gpointer self);
    static gboolean check_frames(gpointer self);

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
    // Decides, before a repaint, what it paints: the view's frame straight, or the copy.
    void choose_frame();
    // Reads the web view's whole current frame into the copy when it can be trusted.
    void copy_frame(Place const& place);
    void set_view(GdkRectangle const& view);
    // The largest size, in logical pixels, that the web view's frame may have: that of the view, its
    // allocation and the areas of the updates still waiting for their frames.
    std::pair<int, int> largest_frame() const;
    // Draws the view's current frame onto `cr` as the web view draws it, nothing else.
    void draw_view(cairo_t* cr);
    // Reads the web view's current frame onto `surface`, the first `width` logical pixels of each of
    // its rows; false when it cannot.
    bool read_view(FrameSurface& surface, int width);
    // The update that the web view's current frame names, when the frame can be shown for it.
    std::optional<Place> trusted_place();
    // Frames for updates before `place` are never shown again; the view gives up what it kept beyond
    // the place once the page has drawn for the latest one.
    void settle_on(Place const& place);
    // Drops the pending shrink of the view to its latest place.
    void stop_fitting();
    // Checks after `wait` that frames still come.
    void watch_frames(std::chrono::milliseconds wait);
    // Changes the view's size by a pixel, or back to the latest update's size when it is larger.
    void renew_buffers();
    // Whether the view stands exactly over `place`, at its size: a frame for it is whole and can be
    // painted straight from the view.
    bool rests_over(Place const& place) const;
    // A place on the desktop in the window's logical pixels.
    GdkRectangle in_window(Rect const& area) const;
    int scale() const;

    GtkWidget* m_window;
    GtkFixed* m_fixed;
    GtkWidget* m_view;
    std::vector<std::unique_ptr<ScopedSignal>> m_signals;
    std::unique_ptr<ScopedSignal> m_clock_signal;
    // The updates the view was put over whose frames may still come, oldest first: the one shown and
    // those after it.
    std::deque<Place> m_places;
    // Where the view is, in the window's logical pixels: over its latest place, and until the page
    // has drawn for that place and it has stood a moment, as large as it was before, standing
    // further in where the window's edge is near.
    GdkRectangle m_view_rect { 0, 0, 0, 0 };
    // The copy of the last frame trusted, the update it was drawn for (the one on the screen: a frame
    // painted straight names the same), when it was taken, and where the window last painted.
    FrameSurface m_shown;
    std::optional<Place> m_shown_place;
    gint64 m_copied_at = 0;
    std::optional<GdkRectangle> m_painted;
    // The web view's frame as read last, before it is known whether it can be shown, and the few
    // pixels of each row that name it.
    FrameSurface m_read;
    FrameSurface m_tag;
    // What the coming repaint paints: the view's frame straight, or the copy; set when it has been
    // chosen already.
    bool m_paint_view = false;
    bool m_frame_chosen = false;
    // The last repaint painted the view's frame straight: the copy may be older than the screen.
    bool m_painted_view = false;
    // The last repaint showed the copy because the view's frame could not be trusted.
    bool m_fell_back = false;
    // Set while the view draws for this object: the only drawing of the view that is let through.
    bool m_rendering = false;
    // The pending shrink of the view to its latest place, 0 when none is pending: put off by each
    // new place.
    guint m_fit_source = 0;
    // While an update waits for its frame, a check that frames still come, how long it waits, the
    // frames trusted so far, and as many when it was set.
    std::chrono::milliseconds m_frame_wait_first;
    guint m_frame_check_source = 0;
    std::chrono::milliseconds m_frame_wait { 0 };
    std::uint64_t m_frames_trusted = 0;
    std::uint64_t m_frames_at_check = 0;
};

} // namespace korivane
