// The accessibility port served by the helper process, against the real helper and a real GTK
// application: the same tree as the port in this process, handles that outlive nothing they should,
// and a helper that dies and is replaced.

#include <atomic>
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "a11y_desktop_support.h"
#include "desktop/desktop_probe.h"
#include "platform/linux/a11y_host_client.h"
#include "platform/linux/a11y_host_wire.h"
#include "util/file_io.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Shared by the fixture's client and RawHost, so both run the same helper program.
std::filesystem::path host_program()
{
    LinuxEnv env;
    return A11yHostClient::host_program(env);
}

// The widget factory's window is opened once for the suite, while the ports are ordinary members
// and so are built anew for each test. A test that kills its helper therefore leaves no broken
// client to the next one.
class A11yHostDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_factory = new testing::WidgetFactoryWindow(); }
    static void TearDownTestSuite()
    {
        delete s_factory;
        s_factory = nullptr;
    }

    // Looks the window up again on each call. A failed lookup is recorded without ending the test,
    // and the caller goes on with default facts.
    WindowFacts facts()
    {
        auto found = windows.facts(s_factory->window());
        EXPECT_TRUE(found) << "the widget factory's window is gone";
        return found.value_or(WindowFacts {});
    }

    // Returns null on failure, because the check here does not stop the test. Callers have to
    // assert the handle before they dereference it. The port is a parameter so that the same
    // window can be opened through the helper or in this process.
    A11yElementPtr window_element(A11y& a11y)
    {
        auto element = a11y.element_of_window(facts());
        EXPECT_TRUE(element) << element.error().render();
        return element.value_or(nullptr);
    }

    // The first button that is on screen, with its node.
    static std::optional<A11yNode> showing_button(std::vector<A11yNode> const& nodes)
    {
        // Bounds and a non-empty name are required because callers dereference the bounds and
        // recognise the button by its properties.
        for (auto const& node : nodes)
            if (node.properties.control_type == "Button" && node.properties.offscreen == false &&
                node.properties.bounds && node.properties.name && !node.properties.name->empty())
                return node;
        return std::nullopt;
    }

    static testing::WidgetFactoryWindow* s_factory;
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    A11yHostClient host { host_program() };
};

testing::WidgetFactoryWindow* A11yHostDesktop::s_factory = nullptr;

TEST_F(A11yHostDesktop, ReadsTheSameTreeAsThePortInThisProcess)
{
    ASSERT_NE(s_factory->window(), 0u);
    AtspiA11y direct;
    auto const direct_window = window_element(direct);
    auto const host_window = window_element(host);
    ASSERT_TRUE(direct_window && host_window);

    EXPECT_EQ(host.read(*host_window).value(), direct.read(*direct_window).value());
    EXPECT_EQ(host.toolkit_name(*host_window).value(), direct.toolkit_name(*direct_window).value());

    A11yQuery query;
    auto const direct_found = direct.find_all(*direct_window, query);
    auto const host_found = host.find_all(*host_window, query);
    ASSERT_TRUE(direct_found) << direct_found.error().render();
    ASSERT_TRUE(host_found) << host_found.error().render();
    EXPECT_TRUE(host_found->complete);
    // Keeps the comparison from passing on two trees that are both nearly empty.
    ASSERT_GT(host_found->nodes.size(), 50u);
    // Fatal, because the loop uses one index for both lists. Comparing by position also checks
    // that both ports walk the tree in the same order.
    ASSERT_EQ(host_found->nodes.size(), direct_found->nodes.size());
    for (std::size_t i = 0; i < host_found->nodes.size(); ++i) {
        EXPECT_EQ(host_found->nodes[i].properties, direct_found->nodes[i].properties) << "node " << i;
        EXPECT_EQ(host_found->nodes[i].depth, direct_found->nodes[i].depth) << "node " << i;
    }

    // A node's handle works on its own: its parent lists it among its children.
    auto const button = showing_button(host_found->nodes);
    ASSERT_TRUE(button);
    EXPECT_EQ(host.read(*button->element).value(), button->properties);
    auto const parent = host.parent(*button->element);
    // Two things can go wrong: the call can fail, or it can succeed and report no parent. The
    // message tells them apart.
    ASSERT_TRUE(parent && *parent) << (parent ? "no parent" : parent.error().render());
    auto const siblings = host.children(***parent);
    ASSERT_TRUE(siblings) << siblings.error().render();
    // Siblings are matched by what they read as, not by handle. One that cannot be read counts as
    // empty properties, which never equal those of a named button.
    EXPECT_TRUE(std::ranges::any_of(*siblings, [&](A11yElementPtr const& sibling) {
        return host.read(*sibling).value_or(A11yProperties {}) == button->properties;
    }));

    auto const subscription = host.subscribe_structure_changes(*host_window);
    EXPECT_TRUE(subscription) << subscription.error().render();
}

TEST_F(A11yHostDesktop, FindsTheElementUnderAPoint)
{
    auto const window = window_element(host);
    ASSERT_TRUE(window);
    auto const found = host.find_all(*window, A11yQuery {});
    ASSERT_TRUE(found) << found.error().render();
    auto const button = showing_button(found->nodes);
    ASSERT_TRUE(button);
    auto const& bounds = *button->properties.bounds;
    // With left 10 and right 29, for instance, x becomes 39 / 2 = 19, which lies between the two
    // edges.
    Point const middle { (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2 };

    auto const hit = host.element_at_point(middle);
    ASSERT_TRUE(hit) << hit.error().render();
    auto const properties = host.read(**hit);
    ASSERT_TRUE(properties) << properties.error().render();
    // The button, or its label drawn inside it.
    ASSERT_TRUE(properties->bounds);
    // Edges may coincide, so a hit on the button itself passes as well as one on something inside
    // it.
    EXPECT_GE(properties->bounds->left, bounds.left);
    EXPECT_LE(properties->bounds->right, bounds.right);
    EXPECT_GE(properties->bounds->top, bounds.top);
    EXPECT_LE(properties->bounds->bottom, bounds.bottom);
}

TEST_F(A11yHostDesktop, AWalkThatIsCancelledOrOutOfTimeAnswersWhatItRead)
{
    auto const window = window_element(host);
    ASSERT_TRUE(window);
    // The uncut walk supplies the node count that the cut walks are measured against.
    auto const whole = host.find_all(*window, A11yQuery {});
    ASSERT_TRUE(whole && whole->complete);

    struct Case {
        char const* what;
        bool cancelled;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };
    // The first case has its flag set and no deadline. The second has a clear flag and a deadline
    // taken while the table is built, so it has been reached by the time the walk begins.
    for (auto const& c :
         std::vector<Case> { { "cancelled before it started", true, std::nullopt },
                             { "deadline passed", false, std::chrono::steady_clock::now() } }) {
        A11yQuery query;
        query.cancel = std::make_shared<std::atomic<bool>>(c.cancelled);
        query.deadline = c.deadline;
        auto const cut = host.find_all(*window, query);
        // Being cut short is not an error: the call succeeds and reports the cut through its
        // complete flag.
        ASSERT_TRUE(cut) << c.what << ": " << cut.error().render();
        EXPECT_FALSE(cut->complete) << c.what;
        EXPECT_LT(cut->nodes.size(), whole->nodes.size()) << c.what;
    }

    // Cancelled while it waits: the caller gets the answer of the cut walk, and the helper serves on.
    A11yQuery query;
    // The query and the thread share ownership of the flag, so it stays valid whichever of them
    // finishes first.
    auto const cancel = std::make_shared<std::atomic<bool>>(false);
    query.cancel = cancel;
    std::jthread canceller([cancel] {
        std::this_thread::sleep_for(5ms);
        cancel->store(true);
    });
    auto const cut = host.find_all(*window, query);
    ASSERT_TRUE(cut) << cut.error().render();
    // The cancel comes after about 5 ms, which may be during the walk or after its end. The count
    // may therefore equal the whole, and completeness is not checked.
    EXPECT_LE(cut->nodes.size(), whole->nodes.size());
    EXPECT_TRUE(host.read(*window));
}

TEST_F(A11yHostDesktop, AHelperThatDiedIsReplacedAndItsHandlesFailClearly)
{
    auto const window = window_element(host);
    ASSERT_TRUE(window);
    auto const first = host.host_pid();
    ASSERT_TRUE(first);

    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    // The signal is only sent by kill, so the test waits until the client has noticed the death.
    // Reading earlier could race with the helper's end.
    ASSERT_TRUE(desktop_probe::spin_until([&] { return !host.host_pid(); }, 10s));

    auto const stale = host.read(*window);
    ASSERT_FALSE(stale);
    EXPECT_NE(stale.error().render().find("stopped"), std::string::npos) << stale.error().render();

    // No restart is requested explicitly. Asking for the window again is enough to get a handle
    // from a running helper.
    auto const again = window_element(host);
    ASSERT_TRUE(again);
    EXPECT_TRUE(host.read(*again)) << "the new helper's handle works";
    auto const second = host.host_pid();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // The old handle stays failed; it never reaches the new helper, whose ids mean other elements.
    EXPECT_FALSE(host.read(*window));
}

// The helper spoken to directly over its socket, as the client does.
class RawHost {
public:
    // The helper gets its end of the socket pair as standard input. Both original descriptors are
    // close-on-exec, but the copy made by dup2 is not, so the helper keeps only that copy. It must
    // not inherit our end, or closing ours in the destructor would not look like the end of the
    // stream to it.
    RawHost()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_socket = UniqueFd(fds[0]);
        UniqueFd theirs(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
        // Kept in a local because argv points into the string until the spawn has returned.
        auto const path = host_program().string();
        char* argv[] = { const_cast<char*>(path.c_str()), nullptr };
        EXPECT_EQ(::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RawHost()
    {
        // Has to come before the wait: with the socket still open the helper would go on waiting
        // for requests, and waitpid would block.
        m_socket.close();
        // The helper ends by itself once its socket is closed.
        ::waitpid(m_pid, nullptr, 0);
    }

    // Sends one request and blocks until one frame arrives. The id check works because no other
    // answer may be outstanding. If no frame comes, "{}" is parsed instead; its id reads as 0,
    // which differs from the ids counted from 1, so the failure is reported without dereferencing
    // an empty frame.
    json ask(json request)
    {
        request["id"] = ++m_next_id;
        send(request);
        auto frame = a11y_wire::read_frame(m_socket.get());
        EXPECT_TRUE(frame && *frame);
        auto reply = a11y_wire::parse(frame && *frame ? **frame : std::string("{}"));
        EXPECT_TRUE(reply);
        EXPECT_EQ(reply->value("id", 0), m_next_id);
        return *reply;
    }
    // Adds no id and awaits no answer. The fatal assertion is possible here because the function
    // returns void, unlike ask.
    void send(json const& message)
    {
        ASSERT_TRUE(a11y_wire::send_frame(m_socket.get(), a11y_wire::dump(message)));
    }

private:
    UniqueFd m_socket;
    pid_t m_pid = -1;
    int m_next_id = 0;
};

TEST_F(A11yHostDesktop, TheHelperForgetsReleasedElementsAndAnswersBadRequestsWithErrors)
{
    // A helper of its own, separate from the one behind the fixture's client.
    RawHost raw;
    auto const window =
        raw.ask({ { "op", "element_of_window" }, { "window", a11y_wire::window_to_json(facts()) } });
    ASSERT_TRUE(window.contains("result")) << window.dump();
    auto const id = window["result"]["element"];
    // The reply also lists the ids it created, here just the window's.
    EXPECT_EQ(window["minted"], json::array({ id }));
    EXPECT_TRUE(raw.ask({ { "op", "read" }, { "element", id } }).contains("result"));

    // No answer is read for a release. If one came, the next ask would take it for its own and
    // fail on the id.
    raw.send({ { "op", "release" }, { "elements", { id } } });
    auto const released = raw.ask({ { "op", "read" }, { "element", id } });
    EXPECT_NE(released.value("error", "").find("not known"), std::string::npos) << released.dump();

    EXPECT_NE(raw.ask({ { "op", "dance" } }).value("error", "").find("unknown request"), std::string::npos);
    // A known operation without its element is answered too, which also shows that the helper kept
    // serving after the unknown one.
    EXPECT_NE(raw.ask({ { "op", "read" } }).value("error", "").find("malformed"), std::string::npos);
}

} // namespace
} // namespace korivane
