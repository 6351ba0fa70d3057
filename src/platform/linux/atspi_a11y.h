#pragma once

#include <chrono>
#include <memory>

#include "platform/a11y.h"

namespace korivane {

// The accessibility port on AT-SPI2. libatspi is synchronous and not thread-safe, so every request
// runs on one thread of the port's own ("a11y-atspi"), started on the first request; callers post to
// it and wait for the answer at most the request limit. The bus itself answers each call within
// the call limit, and a walk stops at its first time-out, so one hung application costs one limit.
// Every answer is read from the application at the time of asking (libatspi's client cache, which
// the applications' change signals do not keep true, holds only which interfaces an element has);
// walks and hit tests send the calls of a step all at once. Short requests are answered between the
// levels of a walk.
class AtspiA11y final : public A11y {
public:
    struct Limits {
        // The bus's limit for one call to an application.
        std::chrono::milliseconds call { 1500 };
        // How long a caller waits for a single request; a walk may take longer.
        std::chrono::milliseconds request { 4000 };
        std::chrono::milliseconds walk { 10000 };
    };

    AtspiA11y();
    explicit AtspiA11y(Limits limits);
    ~AtspiA11y() override;
    AtspiA11y(AtspiA11y const&) = delete;
    AtspiA11y& operator=(AtspiA11y const&) = delete;

    Result<A11yElementPtr> element_of_window(WindowFacts const& window) override;
    Result<std::vector<A11yElementPtr>> transient_elements(WindowFacts const& window) override;
    Result<A11yElementPtr> element_at_point(Point point) override;
    Result<std::optional<A11yElementPtr>> parent(A11yElement const& element) override;
    Result<std::vector<A11yElementPtr>> children(A11yElement const& element) override;
    Result<A11yElementPtr> grid_item(A11yElement const& grid, std::int32_t row, std::int32_t column) override;
    Result<A11yProperties> read(A11yElement const& element) override;
    Result<Found> find_all(A11yElement const& start, A11yQuery const& query) override;
    // The walk reads the whole tree that is showing, as a walk child by child would.
    bool descendant_queries_exhaustive() const override { return true; }
    Result<std::optional<std::string>> toolkit_name(A11yElement const& element) override;
    Result<std::optional<A11yElementPtr>> focused_element() override;
    Result<std::unique_ptr<A11ySubscription>>
    subscribe_structure_changes(A11yElement const& element) override;

    struct Worker;

private:
    Limits m_limits;
    std::shared_ptr<Worker> m_worker;
};

} // namespace korivane
