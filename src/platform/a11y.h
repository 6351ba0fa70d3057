#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/geometry.h"
#include "platform/windows.h"
#include "util/result.h"

namespace korivane {

// One accessible element of another application. The handle is opaque and cheap to copy; the port
// that made it must outlive it. Handles may cross threads; what they point to is only ever touched
// by the port's own thread.
class A11yElement {
public:
    virtual ~A11yElement() = default;
};
using A11yElementPtr = std::shared_ptr<A11yElement const>;

// An element's rectangle as inclusive edges: right = x + width - 1, bottom = y + height - 1, so
// that width = right - left + 1 as the locator's formulas count it. Screen pixels.
struct A11yBounds {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool operator==(A11yBounds const&) const = default;
};

enum class A11yToggle { off, on, mixed };
enum class A11yExpand { collapsed, expanded, partially_expanded, leaf };

struct A11yGridSize {
    std::int32_t rows = 0;
    std::int32_t columns = 0;

    bool operator==(A11yGridSize const&) const = default;
};

// What one read of an element gives. A value that could not be read is absent; a state whose kind
// of control does not carry it (a toggle on a label) is absent too.
struct A11yProperties {
    // Absent for password fields: their name and text are never read.
    std::optional<std::string> name;
    // The control type's name as the locator speaks of it: "Button", "TabItem", "Edit", "Text",
    // "Window", "Pane" …; "Custom" for roles that have no counterpart.
    std::optional<std::string> control_type;
    std::optional<A11yBounds> bounds;
    // Not showing on screen.
    std::optional<bool> offscreen;
    std::optional<bool> enabled;
    // The accessibility role's own name ("push button", "page tab" …), which stands in for a
    // window class where one is compared.
    std::optional<std::string> class_name;
    std::optional<A11yToggle> toggle;
    // Present for selectable items.
    std::optional<bool> selected;
    // Present for controls that hold a value (fields, combo boxes, sliders); never for passwords.
    std::optional<std::string> value;
    std::optional<A11yExpand> expand;
    std::optional<A11yGridSize> grid;
    // A password field; its name and value are left unread.
    bool password = false;

    bool operator==(A11yProperties const&) const = default;
};

// An element with the properties read together with it.
struct A11yNode {
    A11yElementPtr element;
    A11yProperties properties;
    // Levels below the element a query started from: 1 for its children.
    int depth = 1;
};

enum class A11yScope { children, descendants };

// Which elements a bulk query returns. Subtrees that are not showing or have no area are never
// entered, whatever the query asks; a node that manages its own descendants (a spreadsheet's grid,
// a tree view's table) is returned itself but never entered.
struct A11yQuery {
    A11yScope scope = A11yScope::descendants;
    // Keep only these control-type names; empty keeps every type.
    std::vector<std::string> control_types;
    // Levels below the start element that are looked at (1 = children only).
    int max_depth = 64;
    // Stop once this many nodes were visited (kept or not).
    std::size_t max_visited = 20'000;
    // The walk stops at its next node once this time has come or the flag is set; what was read
    // so far is the answer, with `complete` false.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::shared_ptr<std::atomic<bool> const> cancel;

    bool stopped() const
    {
        return (cancel && cancel->load(std::memory_order_relaxed)) ||
               (deadline && std::chrono::steady_clock::now() >= *deadline);
    }
};

// Ends a structure-change subscription when dropped.
class A11ySubscription {
public:
    virtual ~A11ySubscription() = default;
};

// The accessibility tree of the desktop's applications: the client side of the platform's
// accessibility bus. Every call blocks until the answer arrives or the port's own time limit per
// request passes (an error); safe from any thread. A window's tree is read through the element of
// the window it belongs to.
class A11y {
public:
    virtual ~A11y() = default;

    // The element that stands for a top-level window. Fails when the window's application exposes
    // no tree or the window cannot be found in it.
    virtual Result<A11yElementPtr> element_of_window(WindowFacts const& window) = 0;

    // Other top-level elements of the window's application that are shown right now and stand for
    // transient surfaces the window manager never sees (open menus, combo-box lists), in the
    // application's order.
    virtual Result<std::vector<A11yElementPtr>> transient_elements(WindowFacts const& window) = 0;

    // The deepest element that lies under a screen point.
    virtual Result<A11yElementPtr> element_at_point(Point point) = 0;

    // None at the top of the tree.
    virtual Result<std::optional<A11yElementPtr>> parent(A11yElement const& element) = 0;

    virtual Result<std::vector<A11yElementPtr>> children(A11yElement const& element) = 0;

    // The cell at a 0-based row and column of a grid (an element whose properties carry `grid`).
    // Asks for that one cell: a spreadsheet's grid holds far too many to list.
    virtual Result<A11yElementPtr> grid_item(A11yElement const& grid, std::int32_t row,
                                             std::int32_t column) = 0;

    virtual Result<A11yProperties> read(A11yElement const& element) = 0;

    // The elements below `start` that the query admits, in document order, each with its
    // properties. The walk of one query ends at its first time-out with the nodes read so far
    // and `complete` false.
    struct Found {
        std::vector<A11yNode> nodes;
        bool complete = true;
    };
    virtual Result<Found> find_all(A11yElement const& start, A11yQuery const& query) = 0;

    // Whether a descendants query that comes back complete has read every element that a walk,
    // child by child from the same start, would reach. A port that walks the tree itself can say so;
    // a bulk query of a platform whose applications build some elements only when they are walked
    // to cannot.
    virtual bool descendant_queries_exhaustive() const { return false; }

    // The name of the toolkit the element's application is built with ("GTK", "Qt", "Chromium",
    // "Gecko" …); none when it does not say.
    virtual Result<std::optional<std::string>> toolkit_name(A11yElement const& element) = 0;

    // The element that has the keyboard focus; none when no application reports one.
    virtual Result<std::optional<A11yElementPtr>> focused_element() = 0;

    // Keeps the tree of the element and below warm while the subscription lives: the port reads it
    // once, so that the application has made every accessible object of it before the next read.
    virtual Result<std::unique_ptr<A11ySubscription>>
    subscribe_structure_changes(A11yElement const& element) = 0;
};

} // namespace korivane
