#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/a11y.h"
#include "platform/env.h"

namespace korivane {

// The accessibility port served by the helper process korivane-a11y-host. libatspi keeps one bus
// connection per process, which GTK's accessibility bridge shares, and dispatches it on whichever
// thread calls in: a client in the GTK process runs the bridge's handlers off the GTK thread. The
// helper has no GTK; this client starts it on the first call (and again after it died), sends each
// call over a socket and waits for the answer at most the call's limit. Safe from any thread, with
// any number of calls in flight. Elements are ids the helper keeps until their last handle here is
// dropped; an element of a helper that has died fails every call made with it.
class A11yHostClient final : public A11y {
public:
    struct Limits {
        // Generous multiples of the helper's own limits, which answer first when an application is
        // slow: these only catch a helper that is stuck or gone.
        std::chrono::milliseconds request { 12000 };
        std::chrono::milliseconds walk { 30000 };
    };

    // The helper program: $KORIVANE_A11Y_HOST when set, else "korivane-a11y-host" beside the
    // running executable.
    static std::filesystem::path host_program(Env const& env);

    explicit A11yHostClient(std::filesystem::path host_program);
    A11yHostClient(std::filesystem::path host_program, Limits limits);
    ~A11yHostClient() override;
    A11yHostClient(A11yHostClient const&) = delete;
    A11yHostClient& operator=(A11yHostClient const&) = delete;

    Result<A11yElementPtr> element_of_window(WindowFacts const& window) override;
    Result<std::vector<A11yElementPtr>> transient_elements(WindowFacts const& window) override;
    Result<A11yElementPtr> element_at_point(Point point) override;
    Result<std::optional<A11yElementPtr>> parent(A11yElement const& element) override;
    Result<std::vector<A11yElementPtr>> children(A11yElement const& element) override;
    Result<A11yProperties> read(A11yElement const& element) override;
    Result<Found> find_all(A11yElement const& start, A11yQuery const& query) override;
    // The helper's walk reads the whole tree that is showing, as a walk child by child would.
    bool descendant_queries_exhaustive() const override { return true; }
    Result<A11yElementPtr> grid_item(A11yElement const& grid, std::int32_t row, std::int32_t column) override;
    Result<std::optional<std::string>> toolkit_name(A11yElement const& element) override;
    Result<std::optional<A11yElementPtr>> focused_element() override;
    Result<std::unique_ptr<A11ySubscription>>
    subscribe_structure_changes(A11yElement const& element) override;

    // The helper's process id while one runs; for tests that end it.
    std::optional<int> host_pid() const;

    struct Connection;

private:
    Result<std::shared_ptr<Connection>> live_connection();

    std::filesystem::path m_host_program;
    Limits m_limits;
    mutable std::mutex m_mutex; // guards m_connection
    std::shared_ptr<Connection> m_connection;
};

} // namespace korivane
