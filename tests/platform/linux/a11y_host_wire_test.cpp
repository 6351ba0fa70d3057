/*
 * Tests the messages exchanged with the accessibility host, from raw frames on a socket up to the
 * JSON inside them. The framing tests use a connected socket pair and check that texts keep their
 * boundaries, and that a clean end differs from a broken frame. The others need no socket: they
 * turn properties, windows and queries into JSON and back and compare the results. The last one
 * covers text that is not valid UTF-8 or not a usable message.
 */
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include "platform/linux/a11y_host_wire.h"
#include "util/file_io.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

// Two connected ends of a stream socket, each closed by its owner. A stream keeps no message
// boundaries, so any that the tests observe come from the framing itself.
struct SocketPair {
    UniqueFd ours;
    UniqueFd theirs;

    SocketPair()
    {
        int fds[2];
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = UniqueFd(fds[0]);
        theirs = UniqueFd(fds[1]);
    }
};

TEST(A11yHostWire, FramesKeepTheirBoundariesWhateverTheirSize)
{
    SocketPair pair;
    // Far more than a socket buffer: a whole-tree answer must not be cut or refused.
    std::string const large(3'000'000, 'x');
    std::vector<std::string> const sent { "{}", "", large, "{\"id\":2}" };
    // Sending needs its own thread: the large text does not fit in the socket's buffer, so a
    // writer on the reading thread could block with nobody left to drain it. The thread is
    // declared after the pair and the texts it refers to, so it is joined before they are
    // destroyed.
    std::jthread writer([&] {
        for (auto const& text : sent)
            EXPECT_TRUE(a11y_wire::send_frame(pair.theirs.get(), text));
        pair.theirs.close();
    });
    for (auto const& text : sent) {
        auto frame = a11y_wire::read_frame(pair.ours.get());
        ASSERT_TRUE(frame) << frame.error().render();
        // The result has two layers: the outer one tells an error from success, the inner one a
        // frame from the end of the stream. The empty text in the list is a real frame and must
        // not be taken for the end.
        ASSERT_TRUE(*frame);
        EXPECT_EQ(**frame, text);
    }
    // The peer closed between frames: the end, not an error.
    auto end = a11y_wire::read_frame(pair.ours.get());
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(A11yHostWire, AFrameCutShortOrTooLargeIsAnError)
{
    {
        SocketPair pair;
        // Says 10 bytes, gives 3.
        ASSERT_TRUE(write_all(pair.theirs.get(), std::string("\x0a\0\0\0abc", 7)));
        // The length prefix has its low byte first, so 0a 00 00 00 means 10. Closing this end
        // makes the missing seven bytes a certainty; with it open, the reader could go on waiting
        // for them.
        pair.theirs.close();
        EXPECT_FALSE(a11y_wire::read_frame(pair.ours.get()));
    }
    {
        SocketPair pair;
        // Announces 4294967295 bytes. The other end stays open and sends no more, so the refusal
        // has to come from the length alone, before any attempt to read the body.
        ASSERT_TRUE(write_all(pair.theirs.get(), std::string("\xff\xff\xff\xff", 4)));
        auto const frame = a11y_wire::read_frame(pair.ours.get());
        ASSERT_FALSE(frame);
        EXPECT_NE(frame.error().render().find("too large"), std::string::npos);
    }
    {
        // Writing to a closed peer fails instead of raising SIGPIPE.
        SocketPair pair;
        pair.ours.close();
        EXPECT_FALSE(a11y_wire::send_frame(pair.theirs.get(), "{}"));
    }
}

TEST(A11yHostWire, PropertiesAndWindowsComeBackAsTheyWent)
{
    A11yProperties full;
    full.name = "Größe";
    full.control_type = "ComboBox";
    full.bounds = A11yBounds { -5, 10, 200, 40 };
    full.offscreen = false;
    full.enabled = true;
    full.class_name = "combo box";
    full.toggle = A11yToggle::mixed;
    full.selected = true;
    full.value = "Large";
    full.expand = A11yExpand::partially_expanded;
    full.grid = A11yGridSize { 1000000, 16384 };
    A11yProperties password;
    password.password = true;
    password.control_type = "Edit";
    // The default object has nothing set, which checks that unset fields come back unset instead
    // of turning into false, zero or empty text.
    for (auto const& p : { full, password, A11yProperties {} })
        EXPECT_EQ(a11y_wire::properties_from_json(a11y_wire::properties_to_json(p)), p);

    WindowFacts window;
    window.id = 0x4a00007;
    window.process_id = 4242;
    window.title = "Notes — draft";
    window.class_name = "Gedit";
    window.instance_name = "gedit";
    window.type = WindowType::dialog;
    window.visible = true;
    // Uses all 32 bits, so it would not survive a trip through a signed 32-bit number.
    window.opacity = 0xFFFFFFFFu;
    window.owner = 0x4a00001;
    window.window_rect = Rect { -10, -20, 800, 600 };
    window.frame_rect = Rect { 0, 0, 790, 590 };
    window.maximized = true;
    auto const back = a11y_wire::window_from_json(a11y_wire::window_to_json(window));
    EXPECT_EQ(back.id, window.id);
    EXPECT_EQ(back.process_id, window.process_id);
    EXPECT_EQ(back.title, window.title);
    EXPECT_EQ(back.type, window.type);
    EXPECT_EQ(back.opacity, window.opacity);
    EXPECT_EQ(back.owner, window.owner);
    EXPECT_EQ(back.window_rect, window.window_rect);
    EXPECT_EQ(back.frame_rect, window.frame_rect);
    EXPECT_TRUE(back.visible && back.maximized && !back.minimized);
    // A window without a frame rectangle must come back without one, not with a rectangle of
    // zeros.
    EXPECT_FALSE(a11y_wire::window_from_json(a11y_wire::window_to_json(WindowFacts {})).frame_rect);
}

TEST(A11yHostWire, AQueryDeadlineTravelsAsTheTimeLeft)
{
    // Two far-apart times stand for the sender's and the receiver's clocks. The deadline 100 s +
    // 250 ms travels as 250 ms left and becomes 500 s + 250 ms; sent as an absolute time it would
    // be long past on arrival.
    auto const sent_at = std::chrono::steady_clock::time_point(100s);
    auto const taken_at = std::chrono::steady_clock::time_point(500s);
    A11yQuery query;
    query.scope = A11yScope::children;
    query.control_types = { "Button", "Edit" };
    query.max_depth = 3;
    query.max_visited = 77;
    query.deadline = sent_at + 250ms;
    // Set to true so that the check below shows the flag is not carried over: a pointer shared
    // inside one process has no meaning in a message.
    query.cancel = std::make_shared<std::atomic<bool>>(true);
    auto const back = a11y_wire::query_from_json(a11y_wire::query_to_json(query, sent_at), taken_at);
    EXPECT_EQ(back.scope, A11yScope::children);
    EXPECT_EQ(back.control_types, query.control_types);
    EXPECT_EQ(back.max_depth, 3);
    EXPECT_EQ(back.max_visited, 77u);
    EXPECT_EQ(back.deadline, taken_at + 250ms);
    // Cancelling is a message of its own.
    EXPECT_FALSE(back.cancel);

    // A deadline already passed stays passed; none stays none.
    query.deadline = sent_at - 1s;
    // One second overdue becomes no time left, so the result is the moment of arrival and not a
    // second before it.
    EXPECT_EQ(a11y_wire::query_from_json(a11y_wire::query_to_json(query, sent_at), taken_at).deadline,
              taken_at);
    query.deadline.reset();
    EXPECT_FALSE(a11y_wire::query_from_json(a11y_wire::query_to_json(query, sent_at), taken_at).deadline);
}

TEST(A11yHostWire, TextThatIsNotUtf8IsReplacedNotThrownOn)
{
    // A lone E9 is é in Latin-1 but incomplete as UTF-8, and the JSON library's default dump
    // throws on it. The bytes expected below, EF BF BD, are the replacement character U+FFFD.
    nlohmann::json message = { { "title", std::string("caf\xe9") } };
    auto const text = a11y_wire::dump(message);
    auto const back = a11y_wire::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["title"], "caf\xef\xbf\xbd");
    // Valid JSON, but an array: a message has to be an object. Text cut off in the middle is
    // reported through the result as well, not by an exception.
    EXPECT_FALSE(a11y_wire::parse("[1,2]"));
    EXPECT_FALSE(a11y_wire::parse("{\"open"));
}

} // namespace
} // namespace korivane
