/*
 * Holds an accessibility tree as one vector of nodes that refer to each other by index, and
 * answers the port's queries from it. An element handle carries just such an index, and since
 * nodes are appended and never removed, a handle keeps its meaning. A second list ties root nodes
 * to windows and marks the transient ones. One non-recursive mutex guards the nodes, that list and
 * the counters; the private helpers that read nodes do not lock, so their callers must already
 * hold it.
 */
#include "platform/fake/fake_a11y.h"

#include <algorithm>
#include <functional>

namespace korivane {

namespace {

class FakeElement final : public A11yElement {
public:
    explicit FakeElement(std::size_t index) : index(index) {}
    std::size_t index;
};

// Both edges belong to the rectangle: left 10 and right 19 cover x = 10 to 19, ten pixels.
bool contains_point(A11yBounds const& b, Point p)
{
    return p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom;
}

// Missing bounds count as no area. Because edges are inclusive, right equal to left is still one
// pixel wide, so default bounds of all zeros pass.
bool has_area(A11yProperties const& p)
{
    return p.bounds && p.bounds->right >= p.bounds->left && p.bounds->bottom >= p.bounds->top;
}

} // namespace

class FakeA11y::Subscription final : public A11ySubscription {
public:
    explicit Subscription(FakeA11y& owner) : m_owner(owner) {}
    // Takes the owner's mutex, so the owner must outlive the subscription, and a thread already
    // holding that mutex must not drop one.
    ~Subscription() override
    {
        std::lock_guard lock(m_owner.m_mutex);
        --m_owner.m_live_subscriptions;
    }

private:
    FakeA11y& m_owner;
};

A11yProperties FakeA11y::control(std::string control_type, std::string name, A11yBounds bounds)
{
    A11yProperties p;
    // Copied before the next line moves the string away; swapping the two would leave the class
    // name without its text.
    p.class_name = control_type;
    p.control_type = std::move(control_type);
    p.name = std::move(name);
    p.bounds = bounds;
    p.offscreen = false;
    p.enabled = true;
    return p;
}

std::size_t FakeA11y::add_window(WindowId window, A11yProperties properties,
                                 std::optional<std::string> toolkit)
{
    std::lock_guard lock(m_mutex);
    m_nodes.push_back(FakeA11yNode { std::move(properties), {}, std::nullopt, false, {} });
    m_top_levels.push_back(TopLevel { window, m_nodes.size() - 1, false, std::move(toolkit) });
    return m_nodes.size() - 1;
}

std::size_t FakeA11y::add_transient(WindowId window, A11yProperties properties)
{
    // The toolkit comes from the window's ordinary entry, so add the window first; otherwise the
    // transient reports none. The inner scope releases the mutex before add_window locks it again,
    // which would otherwise deadlock.
    std::optional<std::string> toolkit;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& top : m_top_levels)
            if (top.window == window && !top.transient)
                toolkit = top.toolkit;
    }
    auto const index = add_window(window, std::move(properties), std::move(toolkit));
    std::lock_guard lock(m_mutex);
    m_top_levels.back().transient = true;
    return index;
}

std::size_t FakeA11y::add_child(std::size_t parent, A11yProperties properties)
{
    std::lock_guard lock(m_mutex);
    m_nodes.push_back(FakeA11yNode { std::move(properties), {}, parent, false, {} });
    // The parent is looked up by index after the push, since growing the vector may move every
    // node. The index is not checked and must come from an earlier add.
    m_nodes[parent].children.push_back(m_nodes.size() - 1);
    return m_nodes.size() - 1;
}

// The grid becomes the cell's parent but does not list it as a child, so parent() leads up from a
// cell while children(), find_all() and point queries never come down to it. Adding the same row
// and column again redirects the lookup to the new node.
std::size_t FakeA11y::add_cell(std::size_t grid, std::int32_t row, std::int32_t column,
                               A11yProperties properties)
{
    std::lock_guard lock(m_mutex);
    m_nodes.push_back(FakeA11yNode { std::move(properties), {}, grid, false, {} });
    m_nodes[grid].cells[{ row, column }] = m_nodes.size() - 1;
    return m_nodes.size() - 1;
}

// The lock ends with the call, and the reference is good only until the next add, which may move
// the nodes. An unknown index throws.
FakeA11yNode& FakeA11y::node(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    return m_nodes.at(index);
}

void FakeA11y::stall_point_queries()
{
    std::lock_guard lock(m_mutex);
    m_stalled = true;
}

void FakeA11y::release_stall()
{
    {
        std::lock_guard lock(m_mutex);
        m_stalled = false;
    }
    m_stall_cv.notify_all();
}

std::size_t FakeA11y::find_all_calls() const
{
    std::lock_guard lock(m_mutex);
    return m_find_all_calls;
}

std::size_t FakeA11y::point_queries() const
{
    std::lock_guard lock(m_mutex);
    return m_point_queries;
}

std::size_t FakeA11y::live_subscriptions() const
{
    std::lock_guard lock(m_mutex);
    return m_live_subscriptions;
}

std::vector<WindowId> FakeA11y::subscribed_windows() const
{
    std::lock_guard lock(m_mutex);
    return m_subscribed;
}

std::size_t FakeA11y::index_of(A11yElement const& element) const
{
    // The cast is unchecked: the element must have been made by handle().
    return static_cast<FakeElement const&>(element).index;
}

A11yElementPtr FakeA11y::handle(std::size_t index) const
{
    // Each call makes a new object, so two handles to one element differ as pointers; compare them
    // through index_of().
    return std::make_shared<FakeElement const>(index);
}

A11yProperties FakeA11y::visible_properties(std::size_t index) const
{
    // Works on a copy, so the stored node keeps the name and value withheld here.
    A11yProperties p = m_nodes[index].properties;
    if (p.password) {
        p.name.reset();
        p.value.reset();
    }
    return p;
}

std::optional<std::size_t> FakeA11y::top_level_of(std::size_t index) const
{
    while (m_nodes[index].parent)
        index = *m_nodes[index].parent;
    return index;
}

Result<A11yElementPtr> FakeA11y::element_of_window(WindowFacts const& window)
{
    std::lock_guard lock(m_mutex);
    if (fail_element_of_window)
        return fail("no accessible application");
    for (auto const& top : m_top_levels)
        if (top.window == window.id && !top.transient)
            return handle(top.node);
    return fail("window {:#x} has no accessible element", window.id);
}

Result<std::vector<A11yElementPtr>> FakeA11y::transient_elements(WindowFacts const& window)
{
    std::lock_guard lock(m_mutex);
    std::vector<A11yElementPtr> found;
    // An absent offscreen state counts as showing; only an explicit true hides the surface.
    for (auto const& top : m_top_levels)
        if (top.window == window.id && top.transient && m_nodes[top.node].properties.offscreen != true)
            found.push_back(handle(top.node));
    return found;
}

// A child is tried only when its parent shows and contains the point, so the part of a child
// reaching outside its parent is never hit. When no child matches, the node itself is the answer.
std::optional<std::size_t> FakeA11y::deepest_at(std::size_t index, Point point) const
{
    auto const& node = m_nodes[index];
    if (node.properties.offscreen == true || !has_area(node.properties) ||
        !contains_point(*node.properties.bounds, point))
        return std::nullopt;
    // Later children are drawn over earlier ones.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
        if (auto hit = deepest_at(*it, point))
            return hit;
    return index;
}

Result<A11yElementPtr> FakeA11y::element_at_point(Point point)
{
    std::unique_lock lock(m_mutex);
    // Counted before the wait, so a test can see a query that is still stalled. Waiting releases
    // the mutex, which lets release_stall() and the counters through.
    ++m_point_queries;
    m_stall_cv.wait(lock, [&] { return !m_stalled; });
    // Transient surfaces lie above their windows; the first window listed lies above the others.
    for (bool transient : { true, false })
        for (auto const& top : m_top_levels)
            if (top.transient == transient)
                if (auto hit = deepest_at(top.node, point))
                    return handle(*hit);
    return fail("no element at ({},{})", point.x, point.y);
}

Result<std::optional<A11yElementPtr>> FakeA11y::parent(A11yElement const& element)
{
    std::lock_guard lock(m_mutex);
    auto const& node = m_nodes.at(index_of(element));
    if (node.fails)
        return fail("parent read failed");
    if (!node.parent)
        return std::optional<A11yElementPtr> {};
    return std::optional<A11yElementPtr> { handle(*node.parent) };
}

Result<std::vector<A11yElementPtr>> FakeA11y::children(A11yElement const& element)
{
    std::lock_guard lock(m_mutex);
    auto const& node = m_nodes.at(index_of(element));
    if (node.fails)
        return fail("children read failed");
    std::vector<A11yElementPtr> found;
    for (auto child : node.children)
        found.push_back(handle(child));
    return found;
}

Result<A11yElementPtr> FakeA11y::grid_item(A11yElement const& grid, std::int32_t row, std::int32_t column)
{
    std::lock_guard lock(m_mutex);
    auto const& node = m_nodes.at(index_of(grid));
    if (node.fails)
        return fail("grid item read failed");
    auto const cell = node.cells.find({ row, column });
    if (cell == node.cells.end())
        return fail("grid item ({}, {}): no cell", row, column);
    return handle(cell->second);
}

Result<A11yProperties> FakeA11y::read(A11yElement const& element)
{
    std::lock_guard lock(m_mutex);
    auto const index = index_of(element);
    if (m_nodes.at(index).fails)
        return fail("read failed");
    return visible_properties(index);
}

Result<A11y::Found> FakeA11y::find_all(A11yElement const& start, A11yQuery const& query)
{
    std::lock_guard lock(m_mutex);
    ++m_find_all_calls;
    if (fail_find_all)
        return fail("query failed");
    Found found;
    std::size_t visited = 0;
    auto const admits = [&](A11yProperties const& p) {
        return query.control_types.empty() ||
               (p.control_type &&
                std::ranges::find(query.control_types, *p.control_type) != query.control_types.end());
    };
    // `depth` is the level of `index`, with the start at 0 and never returned itself. With
    // max_depth 2, children (1 < 2) are entered and grandchildren (2 < 2) are not; a limit of 0
    // still looks at the children.
    std::function<void(std::size_t, int)> walk = [&](std::size_t index, int depth) {
        for (auto child : m_nodes[index].children) {
            // Tested before counting, so a limit of 3 over exactly three nodes stays complete, and
            // a fourth makes it incomplete. After an inner walk hits the limit, the outer loops
            // stop at this same test.
            if (visited >= query.max_visited || query.stopped()) {
                found.complete = false;
                return;
            }
            ++visited;
            auto const& node = m_nodes[child];
            // As on the real bus: hidden or empty subtrees are never entered.
            if (node.fails || node.properties.offscreen == true || !has_area(node.properties))
                continue;
            // A type the query does not want is left out of the result, but its children are still
            // walked.
            if (admits(node.properties))
                found.nodes.push_back(A11yNode { handle(child), visible_properties(child), depth + 1 });
            if (query.scope == A11yScope::descendants && depth + 1 < query.max_depth)
                walk(child, depth + 1);
        }
    };
    walk(index_of(start), 0);
    if (cut_find_all)
        found.complete = false;
    return found;
}

Result<std::optional<std::string>> FakeA11y::toolkit_name(A11yElement const& element)
{
    std::lock_guard lock(m_mutex);
    auto const top = top_level_of(index_of(element));
    for (auto const& entry : m_top_levels)
        if (entry.node == top)
            return entry.toolkit;
    return std::optional<std::string> {};
}

Result<std::optional<A11yElementPtr>> FakeA11y::focused_element()
{
    std::lock_guard lock(m_mutex);
    if (!focused)
        return std::optional<A11yElementPtr> {};
    return std::optional<A11yElementPtr> { handle(*focused) };
}

Result<std::unique_ptr<A11ySubscription>> FakeA11y::subscribe_structure_changes(A11yElement const& element)
{
    std::lock_guard lock(m_mutex);
    if (fail_subscribe)
        return fail("subscription refused");
    // Any element, cells included, is recorded under the window of its topmost ancestor. The list
    // keeps entries after a subscription ends and repeats a window subscribed twice; only the live
    // count goes down.
    auto const top = top_level_of(index_of(element));
    for (auto const& entry : m_top_levels)
        if (entry.node == top)
            m_subscribed.push_back(entry.window);
    ++m_live_subscriptions;
    return std::unique_ptr<A11ySubscription>(std::make_unique<Subscription>(*this));
}

} // namespace korivane
