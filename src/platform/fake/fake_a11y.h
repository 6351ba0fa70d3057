#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/a11y.h"

namespace korivane {

// One element of the in-memory tree. `properties` hold what the application would report; the
// port withholds the name and value of password fields as the real one does.
struct FakeA11yNode {
    A11yProperties properties;
    std::vector<std::size_t> children;
    std::optional<std::size_t> parent;
    // Reads of this node fail (the application stopped answering for it).
    bool fails = false;
    // A grid's cells by (row, column); asked for one at a time, never listed as children.
    std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> cells;
};

// An accessibility tree in memory. Tests build it with add_window / add_child and hand the port
// to the code under test; the port reads it. Safe from any thread.
class FakeA11y final : public A11y {
public:
    FakeA11y() = default;

    // A top-level element standing for a window (matched by id), with the toolkit its application
    // reports. Returns the node's index.
    std::size_t add_window(WindowId window, A11yProperties properties,
                           std::optional<std::string> toolkit = "GTK");
    // A transient top-level element (an open menu) of the window's application.
    std::size_t add_transient(WindowId window, A11yProperties properties);
    std::size_t add_child(std::size_t parent, A11yProperties properties);
    // A cell of a grid node at a 0-based row and column.
    std::size_t add_cell(std::size_t grid, std::int32_t row, std::int32_t column, A11yProperties properties);
    FakeA11yNode& node(std::size_t index);

    // Shorthand for the properties of an ordinary shown, enabled control.
    static A11yProperties control(std::string control_type, std::string name, A11yBounds bounds);

    // Requests that fail outright.
    bool fail_element_of_window = false;
    bool fail_find_all = false;
    bool fail_subscribe = false;
    // Queries come back cut short (`complete` false), as after a time-out.
    bool cut_find_all = false;
    // What descendant_queries_exhaustive() answers.
    bool exhaustive_queries = false;
    std::optional<std::size_t> focused;

    // While stalled, element_at_point blocks until release_stall(), as a hung application does.
    void stall_point_queries();
    void release_stall();

    // What was asked.
    std::size_t find_all_calls() const;
    std::size_t point_queries() const;
    std::size_t live_subscriptions() const;
    std::vector<WindowId> subscribed_windows() const;

    std::size_t index_of(A11yElement const& element) const;

    Result<A11yElementPtr> element_of_window(WindowFacts const& window) override;
    Result<std::vector<A11yElementPtr>> transient_elements(WindowFacts const& window) override;
    Result<A11yElementPtr> element_at_point(Point point) override;
    Result<std::optional<A11yElementPtr>> parent(A11yElement const& element) override;
    Result<std::vector<A11yElementPtr>> children(A11yElement const& element) override;
    Result<A11yElementPtr> grid_item(A11yElement const& grid, std::int32_t row, std::int32_t column) override;
    Result<A11yProperties> read(A11yElement const& element) override;
    Result<Found> find_all(A11yElement const& start, A11yQuery const& query) override;
    bool descendant_queries_exhaustive() const override { return exhaustive_queries; }
    Result<std::optional<std::string>> toolkit_name(A11yElement const& element) override;
    Result<std::optional<A11yElementPtr>> focused_element() override;
    Result<std::unique_ptr<A11ySubscription>>
    subscribe_structure_changes(A11yElement const& element) override;

private:
    struct TopLevel {
        WindowId window = 0;
        std::size_t node = 0;
        bool transient = false;
        std::optional<std::string> toolkit;
    };
    class Subscription;

    A11yElementPtr handle(std::size_t index) const;
    A11yProperties visible_properties(std::size_t index) const;
    std::optional<std::size_t> top_level_of(std::size_t index) const;
    std::optional<std::size_t> deepest_at(std::size_t index, Point point) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_stall_cv;
    bool m_stalled = false;
    std::vector<FakeA11yNode> m_nodes;
    std::vector<TopLevel> m_top_levels;
    std::size_t m_find_all_calls = 0;
    std::size_t m_point_queries = 0;
    std::vector<WindowId> m_subscribed;
    std::size_t m_live_subscriptions = 0;
};

} // namespace korivane
