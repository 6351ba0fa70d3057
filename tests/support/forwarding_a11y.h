/*
 * Passes accessibility requests through to another port and returns its results and failures
 * unchanged. The only state is a reference to that port, so a derived class overrides the request
 * it wants to alter and inherits the rest.
 */
#pragma once

#include "platform/a11y.h"

namespace korivane::testing {

// An accessibility port that hands every request to another one; tests derive from it to change
// how one kind of request behaves (a slow or a hung application).
class ForwardingA11y : public A11y {
public:
    // The inner port is borrowed, not owned, and must outlive this object.
    explicit ForwardingA11y(A11y& inner) : m_inner(inner) {}

    Result<A11yElementPtr> element_of_window(WindowFacts const& w) override
    {
        return m_inner.element_of_window(w);
    }
    Result<std::vector<A11yElementPtr>> transient_elements(WindowFacts const& w) override
    {
        return m_inner.transient_elements(w);
    }
    Result<A11yElementPtr> element_at_point(Point p) override { return m_inner.element_at_point(p); }
    Result<std::optional<A11yElementPtr>> parent(A11yElement const& e) override { return m_inner.parent(e); }
    Result<std::vector<A11yElementPtr>> children(A11yElement const& e) override
    {
        return m_inner.children(e);
    }
    Result<A11yElementPtr> grid_item(A11yElement const& g, std::int32_t row, std::int32_t column) override
    {
        return m_inner.grid_item(g, row, column);
    }
    Result<A11yProperties> read(A11yElement const& e) override { return m_inner.read(e); }
    // Runs the inner port's own search, so overriding children() or read() in a derived class does
    // not affect what is found here.
    Result<Found> find_all(A11yElement const& start, A11yQuery const& query) override
    {
        return m_inner.find_all(start, query);
    }
    bool descendant_queries_exhaustive() const override { return m_inner.descendant_queries_exhaustive(); }
    Result<std::optional<std::string>> toolkit_name(A11yElement const& e) override
    {
        return m_inner.toolkit_name(e);
    }
    Result<std::optional<A11yElementPtr>> focused_element() override { return m_inner.focused_element(); }
    // Ownership of the subscription goes straight to the caller; nothing is kept here.
    Result<std::unique_ptr<A11ySubscription>> subscribe_structure_changes(A11yElement const& e) override
    {
        return m_inner.subscribe_structure_changes(e);
    }

private:
    A11y& m_inner;
};

} // namespace korivane::testing
