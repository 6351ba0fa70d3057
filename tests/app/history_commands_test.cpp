// The session history and export commands through the command table, with the state that start-up
// loads from a data folder on the fake platform.

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/history_commands.h"
#include "app/setup.h"
#include "gfx/jpeg.h"
#include "gfx/png.h"
#include "guide/turn_recording.h"
#include "history/session_html.h"
#include "platform/fake/fake_platform.h"
#include "session/session_files.h"
#include "support/command_calls.h"
#include "support/fake_app_handle.h"
#include "support/fake_tracking.h"
#include "support/session_ids.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/json/json.h"
#include "util/time.h"

// A slug that, in a folder's name, makes creating that folder stall (see StalledShare below).
constexpr std::string_view STALLING_SLUG = "stalls-on-a-share";
// A slug whose export stalls mid-way: when its annotated pictures' folder is created, after the
// clean pictures' one.
constexpr std::string_view MIDWAY_SLUG = "stalls-mid-way";
// A folder in which the first page written (its hidden file created) is held, as on a share that
// is slow to answer, while the test lets other exports into the folder run.
constexpr std::string_view HOLDING_SLUG = "holds-a-page";
// A folder on a share that reads slowly but steadily (see SlowShare below).
constexpr std::string_view SLOW_SHARE_SLUG = "reads-slowly";

namespace {

bool stalls(std::string_view path)
{
    return path.find(STALLING_SLUG) != std::string_view::npos ||
           (path.find(MIDWAY_SLUG) != std::string_view::npos && path.ends_with("/steps-annotated"));
}

bool is_held_page(std::string_view path)
{
    auto const name = path.substr(path.rfind('/') + 1);
    return path.find(fmt::format("/{}/", HOLDING_SLUG)) != std::string_view::npos && name.starts_with('.') &&
           name.find(".html.partial") != std::string_view::npos;
}

// A place where this test program's file calls (below) are held, as on a share that stopped
// answering, until the test lets them go.
struct ShareStall {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = true;

    // Holds the caller until released; with `first_only`, only a caller that comes while no other
    // is held.
    void hold(bool first_only)
    {
        std::unique_lock lock(mutex);
        if (released || (first_only && entered))
            return;
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
};

// Folder creations named with the stalling slugs.
ShareStall& share_stall()
{
    static ShareStall stall;
    return stall;
}

// The first hidden page file created in a folder named with the holding slug.
ShareStall& page_stall()
{
    static ShareStall stall;
    return stall;
}

// The share that reads slowly: while armed, each read of a file in a folder named with its slug
// takes the time that its bytes take at `bytes_per_second` on the exports' clock.
struct ShareSpeed {
    std::atomic<std::uint64_t> bytes_per_second { 0 };
};

ShareSpeed& share_speed()
{
    static ShareSpeed speed;
    return speed;
}

bool on_slow_share(int fd)
{
    std::array<char, 4096> target {};
    auto const link = fmt::format("/proc/self/fd/{}", fd);
    auto const length = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (length <= 0)
        return false;
    return std::string_view(target.data(), static_cast<std::size_t>(length))
               .find(fmt::format("/{}/", SLOW_SHARE_SLUG)) != std::string_view::npos;
}

void take_share_time(std::size_t bytes);

// The stand-ins below also serve the sanitizer runtime, which creates the folder of its reports
// (ASAN_OPTIONS=log_path) through mkdir before it has set itself up, when no instrumented code may
// run. So the stand-ins are not instrumented, and until this program's own start they only pass the
// call on.
bool program_started = false;

[[gnu::constructor]] void mark_program_started()
{
    program_started = true;
}

} // namespace

#define PASSED_TO_THE_SANITIZER_RUNTIME __attribute__((no_sanitize("address", "undefined")))

// Takes the place of the C library's for this test program, the standard library's folder creation
// included: a folder named with the stalling slug is created only once the test lets it.
extern "C" PASSED_TO_THE_SANITIZER_RUNTIME int mkdir(char const* path, mode_t mode)
{
    using Mkdir = int (*)(char const*, mode_t);
    static auto const real = reinterpret_cast<Mkdir>(::dlsym(RTLD_NEXT, "mkdir"));
    if (program_started && stalls(path))
        share_stall().hold(false);
    return real(path, mode);
}

// The same for opening a file: the first page an export writes into the holding folder waits there.
extern "C" PASSED_TO_THE_SANITIZER_RUNTIME int open(char const* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    using Open = int (*)(char const*, int, ...);
    static auto const real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    if (program_started && is_held_page(path))
        page_stall().hold(true);
    return real(path, flags, mode);
}

// And for reading: what is read from the slow share takes its time there.
extern "C" PASSED_TO_THE_SANITIZER_RUNTIME ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static auto const real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    auto const got = real(fd, buffer, count);
    if (program_started && got > 0 && share_speed().bytes_per_second.load() != 0 && on_slow_share(fd))
        take_share_time(static_cast<std::size_t>(got));
    return got;
}

namespace korivane {
namespace {

using json::Value;

// The exports' clock in these tests. It moves only when a test, or the slow share, moves it, and it
// keeps when each thread last read it: an export's writer reads it exactly when it notes progress.
// It lives as long as the test program: a given-up export's thread still notes its progress on it
// once its call returns.
class WatchedClock final : public Clock {
public:
    std::int64_t unix_seconds() const override { return m_clock.unix_seconds(); }
    std::int64_t unix_ms() const override { return m_clock.unix_ms(); }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        auto const now = m_clock.steady_now();
        last_read_here() = now;
        return now;
    }

    void advance(std::chrono::milliseconds by) { m_clock.advance(by); }
    // The time, without counting as a read.
    std::chrono::steady_clock::time_point peek() const { return m_clock.steady_now(); }
    // When the calling thread last read the clock, if it did.
    static std::optional<std::chrono::steady_clock::time_point>& last_read_here()
    {
        thread_local std::optional<std::chrono::steady_clock::time_point> at;
        return at;
    }

private:
    ManualClock m_clock;
};

WatchedClock& lasting_clock()
{
    static WatchedClock clock;
    return clock;
}

} // namespace
} // namespace korivane

namespace {

// The read took its time on the share. Once the reader has then gone the stall limit without noting
// progress, the export's waiter gives up on it as soon as it looks: the read is held until the test
// has that answer, so that the waiter always gets to look.
void take_share_time(std::size_t bytes)
{
    using namespace std::chrono;
    auto& clock = korivane::lasting_clock();
    clock.advance(milliseconds(bytes * 1000 / share_speed().bytes_per_second.load()));
    auto const progress = korivane::WatchedClock::last_read_here();
    if (progress && clock.peek() - *progress >= korivane::EXPORT_STALL_LIMIT)
        share_stall().hold(false);
}

} // namespace

namespace korivane {
namespace {

using json::Value;

class HistoryCommands : public ::testing::Test {
protected:
    HistoryCommands()
    {
        platform.fake_paths().data = dir.path();
        platform.fake_paths().home = home.path();
        platform.fake_paths().documents = documents.path();
        add_history_commands(commands, platform, clock);
    }

    AppState& start()
    {
        auto state = load_app_state(platform, dir.path(), testing::fake_tracking_services(platform));
        app.state().manage(state);
        return *state;
    }

    std::filesystem::path sessions_folder() { return dir / "sessions"; }

    // Stores the session with a picture, "1.png", for its first turn.
    void store_with_picture(AppState& state, Session const& session)
    {
        ASSERT_TRUE(state.router.session_store.save_session(session));
        auto const png = encode_png_rgb(RgbaFrame::filled(16, 16, Rgba { 9, 9, 9, 255 }));
        ASSERT_TRUE(store_frame(sessions_folder(), session.id, "1.png", *png));
    }

    Value ok(std::string const& name, Value args = Value::object())
    {
        return testing::answered_value(commands, app, name, std::move(args));
    }
    std::string rejected(std::string const& name, Value args = Value::object())
    {
        return testing::refusal_text(commands, app, name, std::move(args));
    }

    Value export_args(std::string slug)
    {
        return Value { { "title", "Chart" },
                       { "slug", std::move(slug) },
                       { "cropToApp", false },
                       { "saveClean", true },
                       { "drawPointer", false },
                       { "drawCaption", false },
                       { "redactedSteps", Value::array() } };
    }

    // The answer of an export started earlier, once it comes (at most 20 s).
    CommandAnswer answer_of(std::future<CommandAnswer>& started)
    {
        auto answer = testing::wait_for_answer(app, started, std::chrono::seconds(20));
        EXPECT_TRUE(answer) << "the export was never answered";
        return answer.value_or(CommandAnswer {});
    }

    // An export held by a share that stopped answering: the clock passes the stall limit, more than
    // once should the export's waiter look at it in between, until the export answers. It answers
    // that the folder stopped answering.
    void expect_given_up_on(std::future<CommandAnswer>& stuck, std::filesystem::path const& share)
    {
        std::optional<CommandAnswer> answer;
        for (int i = 0; i < 100 && !answer; ++i) {
            clock.advance(EXPORT_STALL_LIMIT);
            answer = testing::wait_for_answer(app, stuck, std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(answer) << "the stalled export never ended";
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(Value::parse(answer->json),
                  "cannot write " + share.string() + ": the folder stopped answering: nothing was written for 30 seconds");
    }

    std::string remembered_folder() { return ok("export_status")["destination"].get<std::string>(); }

    test::TempDir dir;
    test::TempDir home;
    test::TempDir documents;
    // Measures the exports' stall limit and moves only when a test moves it. It outlives the test:
    // a given-up export's thread still notes its progress on it once its call returns.
    WatchedClock& clock = lasting_clock();
    FakePlatform platform;
    testing::FakeAppHandle app;
    CommandTable commands;
};

// A turn for the task "Chart" with a step for each instruction, each with `frame` as its picture.
void record_one_turn(AppState& state, std::vector<std::string> const& instructions = { "Open" },
                     std::optional<std::vector<std::uint8_t>> const& frame = std::nullopt)
{
    auto record = state.export_record.lock();
    RecordedTurn turn;
    turn.seq = ++record->turn_counter;
    turn.user_input.text = "Chart";
    for (auto const& instruction : instructions) {
        RecordedStep step;
        step.instruction = instruction;
        step.frame = frame;
        turn.steps.push_back(step);
    }
    record->turns.push_back(turn);
}

TEST_F(HistoryCommands, ExportIsRefusedWhileDisabledAndUnsafeSlugsNeverLeave)
{
    auto& state = start();
    record_one_turn(state);
    EXPECT_EQ(rejected("export_session", export_args("")), "export_disabled");
    EXPECT_EQ(rejected("pick_export_folder"), "export_disabled");
    state.settings_in_force.lock()->session_export_enabled = true;
    auto const destination = dir / "out";
    for (std::string const slug : { "../up", "a/b", "..", "a\\b" }) {
        auto args = export_args(slug);
        args["destination"] = destination.string();
        EXPECT_EQ(rejected("export_session", args), "invalid slug: " + slug);
    }
    EXPECT_FALSE(std::filesystem::exists(destination));

    auto args = export_args("");
    args["destination"] = destination.string();
    auto const folder = ok("export_session", args).get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "session.json"));
    // The folder is remembered and reported from then on.
    EXPECT_EQ(ok("export_status")["destination"], destination.string());
}

// While it lives, the calls that its stall holds (by default: creating a folder whose name holds
// this slug) wait, as on a share that stopped answering, until the test lets them go; this test
// program's file calls (above) wait for it.
class StalledShare {
public:
    static constexpr std::string_view SLUG = STALLING_SLUG;

    explicit StalledShare(ShareStall& stall = share_stall()) : m_stall(stall) { set(false); }
    ~StalledShare() { release(); }
    StalledShare(StalledShare const&) = delete;
    StalledShare& operator=(StalledShare const&) = delete;

    // Until a call has stalled here (at most 20 s).
    bool wait_until_stalled()
    {
        std::unique_lock lock(m_stall.mutex);
        return m_stall.changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_stall.entered; });
    }
    void release() { set(true); }

private:
    void set(bool released)
    {
        std::lock_guard lock(m_stall.mutex);
        m_stall.released = released;
        m_stall.entered = false;
        m_stall.changed.notify_all();
    }

    ShareStall& m_stall;
};

// While it lives, the share named by its slug reads this many bytes a second, steadily. A read
// that leaves the export the stall limit without progress is held until released (see
// take_share_time above).
class SlowShare {
public:
    explicit SlowShare(std::uint64_t bytes_per_second)
    {
        share_speed().bytes_per_second = bytes_per_second;
        m_stall.emplace();
    }
    ~SlowShare()
    {
        share_speed().bytes_per_second = 0;
        release();
    }
    SlowShare(SlowShare const&) = delete;
    SlowShare& operator=(SlowShare const&) = delete;

    void release() { m_stall.reset(); }

private:
    std::optional<StalledShare> m_stall;
};

// The export writes for a long time; starting over and the export status, which the page sends
// meanwhile, answer at once, and the export still writes what was recorded.
Session stored_session();

// A model exchange holds the router for as long as the model answers. Meanwhile the stored sessions
// are listed, a stored picture is shown and the session on show is exported, each at once, with the
// settings in force.
TEST_F(HistoryCommands, WhileAModelExchangeHoldsTheRouterSessionsAreListedShownAndExported)
{
    auto& state = start();
    auto const session = stored_session();
    ASSERT_NO_FATAL_FAILURE(store_with_picture(state, session));
    record_one_turn(state);
    state.settings_in_force.lock()->session_export_enabled = true;
    auto export_to = export_args("");
    export_to["destination"] = (dir / "out").string();

    std::unique_lock exchange(state.router_lock);
    auto listing = testing::start_command(commands, app, "list_sessions");
    auto showing = testing::start_command(
        commands, app, "session_frame",
        { { "sessionId", session.id.to_string() }, { "frame", "1.png" }, { "thumb", true } });
    auto exporting = testing::start_command(commands, app, "export_session", export_to);
    auto const listed = testing::wait_for_answer(app, listing, std::chrono::seconds(20));
    auto const shown = testing::wait_for_answer(app, showing, std::chrono::seconds(20));
    auto const exported = testing::wait_for_answer(app, exporting, std::chrono::seconds(20));
    exchange.unlock();
    for (auto* left : { &listing, &showing, &exporting })
        if (left->valid())
            testing::wait_for_answer(app, *left, std::chrono::seconds(20));

    ASSERT_TRUE(listed) << "the session list waited for the model exchange";
    ASSERT_TRUE(listed->ok) << listed->json;
    auto const rows = Value::parse(listed->json);
    ASSERT_EQ(rows.size(), 1u) << listed->json;
    EXPECT_EQ(rows[0]["id"], session.id.to_string());
    ASSERT_TRUE(shown) << "the stored picture waited for the model exchange";
    EXPECT_TRUE(Value::parse(shown->json).is_string()) << shown->json;
    ASSERT_TRUE(exported) << "the export waited for the model exchange";
    ASSERT_TRUE(exported->ok) << exported->json;
    EXPECT_TRUE(std::filesystem::exists(
        std::filesystem::path(Value::parse(exported->json).get<std::string>()) / "session.json"));
}

TEST_F(HistoryCommands, StartingOverDuringASlowExportAnswersAtOnce)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    record_one_turn(state);
    auto const destination = dir / "out";
    StalledShare stalled;
    auto args = export_args(std::string(StalledShare::SLUG));
    args["destination"] = destination.string();
    auto exported = testing::start_command(commands, app, "export_session", args);
    ASSERT_TRUE(stalled.wait_until_stalled());

    auto page = std::async(std::launch::async, [&] {
        auto const started_over = testing::call_command(commands, app, "new_session");
        auto const status = testing::call_command(commands, app, "export_status");
        return started_over.ok && status.ok;
    });
    bool const answered_at_once = page.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    stalled.release();
    EXPECT_TRUE(answered_at_once) << "new_session waited for the export";
    EXPECT_TRUE(page.get());

    auto const answer = testing::wait_for_answer(app, exported, std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->json;
    auto const folder = std::filesystem::path(Value::parse(answer->json).get<std::string>());
    EXPECT_TRUE(std::filesystem::exists(folder / "session.md"));
    EXPECT_TRUE(state.export_record.lock()->turns.empty());
}

// The page sends an export and then starts over while a command ahead of both still runs: the
// export writes the session as it was when the export was sent.
TEST_F(HistoryCommands, ANewSessionSentAfterAnExportLeavesTheExportItsRecord)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    record_one_turn(state, { "Open the menu" });
    std::promise<void> go;
    std::shared_future<void> const ahead = go.get_future().share();
    commands.add_ordered("ahead", [ahead](Invocation const&, AppHandle&) -> Result<JsonReply> {
        ahead.wait();
        return JsonReply::null();
    });
    auto args = export_args("");
    args["destination"] = (dir / "out").string();
    (void)testing::start_command(commands, app, "ahead");
    auto exported = testing::start_command(commands, app, "export_session", args);
    auto started_over = testing::start_command(commands, app, "new_session");
    go.set_value();

    auto const answer = testing::wait_for_answer(app, exported, std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->json;
    auto const folder = std::filesystem::path(Value::parse(answer->json).get<std::string>());
    auto const markdown = read_file_if_exists(folder / "session.md");
    ASSERT_TRUE(markdown && *markdown);
    EXPECT_NE((*markdown)->find("## 1. Open the menu"), std::string::npos);
    auto const reset = testing::wait_for_answer(app, started_over, std::chrono::seconds(20));
    ASSERT_TRUE(reset && reset->ok);
    EXPECT_TRUE(state.export_record.lock()->turns.empty());
}

// Two exports of the same session at once (the same slug, very likely in the same second): each
// writes a folder of its own, whole.
TEST_F(HistoryCommands, TwoExportsOfTheSameSessionAtOnceWriteAFolderEach)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    record_one_turn(state);
    auto args = export_args("");
    args["destination"] = (dir / "out").string();
    auto first = testing::start_command(commands, app, "export_session", args);
    auto second = testing::start_command(commands, app, "export_session", args);
    std::set<std::filesystem::path> folders;
    for (auto* exported : { &first, &second }) {
        auto const answer = testing::wait_for_answer(app, *exported, std::chrono::seconds(20));
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->ok) << answer->json;
        auto const folder = std::filesystem::path(Value::parse(answer->json).get<std::string>());
        folders.insert(folder);
        auto const record = read_file_if_exists(folder / "session.json");
        ASSERT_TRUE(record && *record);
        EXPECT_TRUE(Value::accept(**record)) << folder;
    }
    EXPECT_EQ(folders.size(), 2u);
}

// The working folder for one scope: where a relative name would land if it were taken as it is.
class WorkingFolderScope {
public:
    explicit WorkingFolderScope(std::filesystem::path const& folder)
        : m_before(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolderScope()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_before, ignored);
    }
    WorkingFolderScope(WorkingFolderScope const&) = delete;
    WorkingFolderScope& operator=(WorkingFolderScope const&) = delete;

private:
    std::filesystem::path m_before;
};

// The folder field is free text. "~" is the home folder; a relative name is refused with a request
// for a full path rather than written under the working folder; the answer and the remembered
// folder name the full folder written.
TEST_F(HistoryCommands, ATypedFolderLandsWhereTheUserMeantOrIsRefused)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    record_one_turn(state);
    test::TempDir working;
    WorkingFolderScope in_working(working.path());
    struct Case {
        std::string typed;
        std::optional<std::filesystem::path> lands;
        std::string refusal;
    };
    Case const cases[] = {
        { "", documents / "Korivane" / "exports", "" },
        { "~", home.path(), "" },
        { "~/Exports", home / "Exports", "" },
        { (dir / "absolute").string(), dir / "absolute", "" },
        { "Exports", std::nullopt,
          "\"Exports\" is not a full folder path: type one that starts with / or ~/" },
        { "./Exports", std::nullopt,
          "\"./Exports\" is not a full folder path: type one that starts with / or ~/" },
        { "~someone/Exports", std::nullopt,
          "\"~someone/Exports\" is not a full folder path: type one that starts with / or ~/" },
    };
    std::string remembered;
    for (auto const& c : cases) {
        auto args = export_args("");
        args["destination"] = c.typed;
        if (!c.lands) {
            EXPECT_EQ(rejected("export_session", args), c.refusal) << c.typed;
            EXPECT_EQ(remembered_folder(), remembered) << c.typed;
            continue;
        }
        auto const folder = std::filesystem::path(ok("export_session", args).get<std::string>());
        EXPECT_EQ(folder.parent_path(), *c.lands) << c.typed;
        EXPECT_TRUE(std::filesystem::exists(folder / "session.json")) << c.typed;
        remembered = remembered_folder();
        EXPECT_EQ(remembered, c.lands->string()) << c.typed;
    }
    EXPECT_TRUE(std::filesystem::is_empty(working.path())) << "an export landed in the working folder";

    // Without a home folder, "~" cannot be placed either.
    platform.fake_paths().home.reset();
    auto args = export_args("");
    args["destination"] = "~/Exports";
    EXPECT_EQ(
        rejected("export_session", args),
        "\"~/Exports\" starts at the home folder, and this system names none: type a full folder path that "
        "starts with /");
}

// Until `condition` holds, for at most 20 s.
template<class Condition>
bool eventually(Condition condition)
{
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A share that stops answering while an export creates its folder: once the export has made no
// progress for the stall limit it ends with an error naming the folder, and a second export into
// another folder finishes meanwhile. When the share answers again, the given-up export removes the
// folder it created and changes nothing the user sees.
TEST_F(HistoryCommands, AStalledExportEndsWithAnErrorWhileAnotherFinishes)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    record_one_turn(state);
    auto const share = dir / "share";
    StalledShare stalled;
    auto stalled_args = export_args(std::string(StalledShare::SLUG));
    stalled_args["destination"] = share.string();
    auto stuck = testing::start_command(commands, app, "export_session", stalled_args);
    ASSERT_TRUE(stalled.wait_until_stalled());

    auto healthy = export_args("");
    healthy["destination"] = (dir / "local").string();
    auto const written = std::filesystem::path(ok("export_session", healthy).get<std::string>());
    EXPECT_TRUE(std::filesystem::exists(written / "session.json"));
    EXPECT_NE(stuck.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "it ended before its limit";

    expect_given_up_on(stuck, share);
    EXPECT_EQ(remembered_folder(), (dir / "local").string());

    stalled.release();
    EXPECT_TRUE(eventually([&] { return std::filesystem::is_empty(share); }))
        << "the given-up export left its folder behind";
    EXPECT_EQ(remembered_folder(), (dir / "local").string());
}

// A picture of noise, which no encoder makes small: a PNG of about 190 KB.
std::vector<std::uint8_t> noise_jpeg()
{
    auto frame = RgbaFrame::filled(256, 256, Rgba { 0, 0, 0, 255 });
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (i % 4 != 3)
            frame.pixels[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    auto jpeg = encode_jpeg_rgb(frame, 100);
    EXPECT_TRUE(jpeg);
    return jpeg ? *jpeg : std::vector<std::uint8_t> {};
}

std::set<std::string> names_in(std::filesystem::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A disk that fills in the middle of an export: the error names the file that did not fit, and the
// export's half-written folder goes, while what was there before stays.
TEST_F(HistoryCommands, AnExportThatFillsTheDiskLeavesNothingBehind)
{
    test::SmallTmpfs disk(512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here: " << disk.refusal();
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    record_one_turn(state, { "Open", "Insert", "Save" }, noise_jpeg());
    ASSERT_TRUE(write_whole_file(disk.path() / "earlier.txt", "kept"));
    auto const remembered = remembered_folder();

    auto args = export_args("");
    args["destination"] = disk.path().string();
    auto const error = rejected("export_session", args);
    EXPECT_TRUE(error.starts_with("cannot write " + (disk.path() / ".korivane-").string())) << error;
    EXPECT_NE(error.find("-chart.partial/steps/0"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(".png: No space left on device")) << error;
    EXPECT_EQ(names_in(disk.path()), std::set<std::string> { "earlier.txt" });
    auto const earlier = read_file_if_exists(disk.path() / "earlier.txt");
    ASSERT_TRUE(earlier && *earlier);
    EXPECT_EQ(**earlier, "kept");
    EXPECT_EQ(remembered_folder(), remembered);
}

// An export stopped mid-way, as quitting or a crash would stop it: nothing in the destination
// carries an export's name meanwhile, only a hidden folder; once it goes on, the export appears
// whole under its own name and nothing else is left.
TEST_F(HistoryCommands, AnExportCutOffMidWayLeavesNoFolderUnderAnExportsName)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    record_one_turn(state, { "Open" }, *encode_png_rgb(RgbaFrame::filled(16, 16, Rgba { 9, 9, 9, 255 })));
    auto const destination = dir / "out";
    StalledShare stalled;
    auto args = export_args(std::string(MIDWAY_SLUG));
    args["destination"] = destination.string();
    args["drawPointer"] = true;
    auto exported = testing::start_command(commands, app, "export_session", args);
    ASSERT_TRUE(stalled.wait_until_stalled());

    auto const meanwhile = names_in(destination);
    EXPECT_EQ(meanwhile.size(), 1u);
    for (auto const& name : meanwhile) {
        EXPECT_FALSE(name.starts_with("korivane-")) << name << " looks like an export";
        EXPECT_TRUE(name.starts_with(".korivane-")) << name;
    }

    stalled.release();
    auto const answer = answer_of(exported);
    ASSERT_TRUE(answer.ok) << answer.json;
    auto const folder = std::filesystem::path(Value::parse(answer.json).get<std::string>());
    EXPECT_EQ(names_in(destination), std::set<std::string> { folder.filename().string() });
    EXPECT_TRUE(folder.filename().string().starts_with("korivane-"));
    for (auto const* file :
         { "session.json", "session.md", "ABOUT.txt", "steps/01-open.png", "steps-annotated/01-open.png" })
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
    auto const about = read_file_if_exists(folder / "ABOUT.txt");
    ASSERT_TRUE(about && *about);
    EXPECT_NE((*about)->find("Folder: " + folder.string() + "\n"), std::string::npos) << **about;
}

// The dialog lists the steps and the user leaves "Type the password" out; before Save a turn is
// recorded and, at the step limit, the oldest dropped, so every step moves up one place. The save
// is refused rather than leaving out another step; listed again, the same step is left out.
TEST_F(HistoryCommands, AStepLeftOutStaysOutWhenTheRecordChangesUnderTheList)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    auto const picture = *encode_png_rgb(RgbaFrame::filled(16, 16, Rgba { 9, 9, 9, 255 }));
    auto const record_turn = [&](std::vector<std::string> const& instructions) {
        auto record = state.export_record.lock();
        RecordedTurn turn;
        turn.seq = ++record->turn_counter;
        turn.user_input.text = "Mail";
        for (auto const& instruction : instructions) {
            RecordedStep step;
            step.instruction = instruction;
            step.frame = picture;
            turn.steps.push_back(step);
        }
        record->turns.push_back(std::move(turn));
        prune_export_turns(record->turns);
    };
    record_turn({ "Open the site" });
    record_turn({ "Type the password" });
    std::vector<std::string> looks;
    for (std::size_t i = 0; i + 3 < EXPORT_STEP_LIMIT; ++i)
        looks.push_back(fmt::format("Look {}", i));
    record_turn(looks);

    auto const listed = ok("export_status")["detail"];
    ASSERT_EQ(listed[1]["instruction"], "Type the password");
    auto const ids_of = [](Value const& rows) {
        auto ids = Value::array();
        for (auto const& row : rows)
            ids.push_back(row.value("step_id", Value()));
        return ids;
    };
    record_turn({ "Open the inbox" });

    auto const destination = dir / "out";
    auto args = export_args("");
    args["destination"] = destination.string();
    args["redactedSteps"] = Value::array({ 1 });
    args["listedSteps"] = ids_of(listed);
    EXPECT_EQ(rejected("export_session", args), "export_steps_changed");
    EXPECT_FALSE(std::filesystem::exists(destination)) << "nothing is written for a refused save";

    auto const relisted = ok("export_status")["detail"];
    std::optional<Value> password;
    for (auto const& row : relisted)
        if (row.value("step_id", Value()) == listed[1].value("step_id", Value()))
            password = row;
    ASSERT_TRUE(password);
    EXPECT_EQ((*password)["instruction"], "Type the password");
    args["redactedSteps"] = Value::array({ (*password)["index"] });
    args["listedSteps"] = ids_of(relisted);
    auto const folder = std::filesystem::path(ok("export_session", args).get<std::string>());
    auto const pictures = names_in(folder / "steps");
    EXPECT_EQ(pictures.size(), EXPORT_STEP_LIMIT - 2);
    for (auto const& name : pictures)
        EXPECT_EQ(name.find("password"), std::string::npos) << name << " was left out";
    EXPECT_TRUE(std::ranges::any_of(pictures,
                                    [](std::string const& n) { return n.ends_with("-open-the-inbox.png"); }));
}

// What an export that was cut off left behind goes with the next export into that folder, but only
// what is provably such a leftover: a hidden export folder whose writer, on this host, is gone, with
// nothing in it that an export does not write.
TEST_F(HistoryCommands, AnExportClearsOnlyWhatCutOffExportsOfItsOwnLeftBehind)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    record_one_turn(state);
    pid_t const gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    std::array<char, 256> host {};
    ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
    auto const destination = dir / "out";
    auto const leftover = [&](std::string const& name, std::optional<pid_t> writer, bool with_own_file) {
        auto const folder = destination / name;
        std::filesystem::create_directories(folder / "steps");
        EXPECT_TRUE(write_whole_file(folder / "steps" / "01-open.png", "half"));
        if (writer) {
            EXPECT_TRUE(write_whole_file(folder / ".korivane-owner",
                                         fmt::format("An export.\nhost={}\npid={}\n", host.data(), *writer)));
        }
        if (with_own_file) {
            EXPECT_TRUE(write_whole_file(folder / "notes.txt", "mine"));
        }
    };
    leftover(".korivane-20260101-000000-chart.partial", gone, false);
    leftover(".korivane-20260101-000000-chart.partial-2", ::getpid(), false);
    leftover(".korivane-20260101-000000-chart.partial-3", std::nullopt, false);
    leftover(".korivane-20260101-000000-chart.partial-4", gone, true);
    leftover("korivane-20260101-000000-chart", gone, false);

    auto args = export_args("");
    args["destination"] = destination.string();
    auto const folder = std::filesystem::path(ok("export_session", args).get<std::string>());
    EXPECT_EQ(names_in(destination),
              (std::set<std::string> { ".korivane-20260101-000000-chart.partial-2",
                                       ".korivane-20260101-000000-chart.partial-3",
                                       ".korivane-20260101-000000-chart.partial-4",
                                       "korivane-20260101-000000-chart", folder.filename().string() }));
    EXPECT_FALSE(std::filesystem::exists(folder / ".korivane-owner"));
}

TEST_F(HistoryCommands, PickedFolderIsRememberedAndCancelKeepsIt)
{
    auto& state = start();
    state.settings_in_force.lock()->session_export_enabled = true;
    EXPECT_EQ(ok("export_status")["destination"], (documents / "Korivane" / "exports").string());
    platform.fake_pickers().answer(dir / "chosen");
    EXPECT_EQ(ok("pick_export_folder"), (dir / "chosen").string());
    EXPECT_EQ(ok("export_status")["destination"], (dir / "chosen").string());
    EXPECT_EQ(ok("pick_export_folder"), nullptr); // cancelled
    EXPECT_EQ(ok("export_status")["destination"], (dir / "chosen").string());
    auto const asked = platform.fake_pickers().asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].start, documents / "Korivane" / "exports");
    EXPECT_EQ(asked[1].start, dir / "chosen");
}

TEST_F(HistoryCommands, LoadAndFrameArgumentsAreCheckedBeforeTheStore)
{
    start();
    EXPECT_EQ(rejected("load_session", { { "sessionId", "../../x" } }), "not a session id");
    EXPECT_EQ(ok("load_session", { { "sessionId", "0f3e2b6c-1d2e-4a5b-8c7d-9e0f1a2b3c4d" } }), nullptr);
    EXPECT_EQ(rejected("session_frame", { { "sessionId", "a/b" }, { "frame", "1.png" }, { "thumb", true } }),
              "not a session id");
    EXPECT_EQ(
        rejected("session_frame", { { "sessionId", "abc" }, { "frame", "../1.png" }, { "thumb", true } }),
        "not a frame name");
    EXPECT_EQ(ok("session_frame", { { "sessionId", "abc" }, { "frame", "1.png" }, { "thumb", true } }),
              nullptr);
    EXPECT_EQ(ok("session_keep_count"), 20);
}

TEST_F(HistoryCommands, NewSessionResetsTheRecordAndThePlan)
{
    auto& state = start();
    record_one_turn(state);
    state.target_window.lock()->current_session_id = "x";
    state.target_window.lock()->followed_hwnd = WindowId { 5 };
    EXPECT_EQ(ok("new_session"), nullptr);
    EXPECT_TRUE(state.export_record.lock()->turns.empty());
    EXPECT_EQ(state.export_record.lock()->turn_counter, 0u);
    EXPECT_EQ(state.target_window.lock()->current_session_id, std::nullopt);
    EXPECT_EQ(state.target_window.lock()->followed_hwnd, std::nullopt);
}

Session stored_session()
{
    Session session;
    session.id = test::numbered_id(3);
    session.task_description = "Stored";
    session.started_at = "2026-01-15T10:00:00Z";
    session.last_active_at = "2026-01-15T10:22:33Z";
    Turn turn;
    turn.role = "user";
    turn.content = "Hi";
    turn.timestamp = "t";
    turn.frame = "1.png";
    session.conversation.push_back(turn);
    return session;
}

TEST_F(HistoryCommands, ExportThenImportKeepsTheStoredSessionAndItsPictures)
{
    auto& state = start();
    auto const session = stored_session();
    ASSERT_NO_FATAL_FAILURE(store_with_picture(state, session));

    platform.fake_pickers().answer(dir / "html");
    auto const exported = ok("export_sessions_html", { { "ids", Value::array() } });
    EXPECT_EQ(exported["count"], 1);
    auto const stored_before = read_file_if_exists(session_file_path(sessions_folder(), session.id));

    platform.fake_pickers().answer(dir / "html" / "2026-01-15-stored.html");
    auto const opened = ok("open_session_file");
    // The store holds that id: the import gets a fresh one, and the stored file stays as it was.
    EXPECT_NE(opened["session"]["id"], session.id.to_string());
    EXPECT_EQ(opened["session"]["task_description"], "Stored");
    EXPECT_EQ(opened["pictures"].size(), 1u);
    EXPECT_EQ(opened["pictures"][0]["turn"], 0);
    EXPECT_FALSE(opened["session"]["conversation"][0].contains("frame"));
    EXPECT_EQ(read_file_if_exists(session_file_path(sessions_folder(), session.id)), stored_before);
    ASSERT_NE(state.router.session_store.current_session(), nullptr);
    EXPECT_EQ(state.router.session_store.current_session()->id.to_string(), opened["session"]["id"]);
    auto const asked = platform.fake_pickers().asked();
    EXPECT_EQ(asked.back().extension, "html");
    EXPECT_EQ(asked.back().start, documents / "Korivane" / "exports" / "sessions");
}

// A session file opened while a model request holds the router is read at once; the panel is told
// that it waits for that request, and the file becomes the current session once the request ends.
// Opened with the router free, nothing is said.
TEST_F(HistoryCommands, AFileOpenedWhileAModelRequestRunsSaysItWaitsForItAndOpensAfterIt)
{
    auto& state = start();
    auto const session = stored_session();
    ASSERT_NO_FATAL_FAILURE(store_with_picture(state, session));
    platform.fake_pickers().answer(dir / "html");
    ASSERT_EQ(ok("export_sessions_html", { { "ids", Value::array() } })["count"], 1);
    auto const file = dir / "html" / "2026-01-15-stored.html";
    auto const waiting_said = [&] {
        return std::ranges::count_if(app.emitted_so_far(), [](auto const& event) {
            return event.event == SESSION_FILE_WAITING_EVENT && event.label == "panel";
        });
    };

    platform.fake_pickers().answer(file);
    EXPECT_EQ(ok("open_session_file")["session"]["task_description"], "Stored");
    EXPECT_EQ(waiting_said(), 0);

    std::unique_lock exchange(state.router_lock);
    platform.fake_pickers().answer(file);
    auto opening = testing::start_command(commands, app, "open_session_file");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting_said() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(waiting_said(), 1) << "the panel was not told what the file waits for";
    EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    exchange.unlock();

    auto const opened = testing::wait_for_answer(app, opening, std::chrono::seconds(20));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->ok) << opened->json;
    EXPECT_EQ(state.router.session_store.current_session()->id.to_string(),
              Value::parse(opened->json)["session"]["id"]);
    EXPECT_EQ(waiting_said(), 1);
}

// The session a page in the folder holds.
Session session_in(std::filesystem::path const& page)
{
    auto const text = read_file_if_exists(page);
    EXPECT_TRUE(text && *text) << page;
    auto imported = import_session_html(text && *text ? **text : std::string());
    EXPECT_TRUE(imported) << page;
    return imported ? imported->session : Session {};
}

// Two sessions of one day and one task, exported one after the other into one folder: the second
// takes the next name instead of replacing the first one's page, and exporting the first again
// brings its own page up to date. Each page holds its own session; a link at the index's name is
// replaced, not written through.
TEST_F(HistoryCommands, AnHtmlExportKeepsAnotherSessionsPageAndUpdatesItsOwn)
{
    auto& state = start();
    auto first = stored_session();
    auto second = stored_session();
    second.id = test::numbered_id(4);
    second.conversation.front().content = "Hello again";
    second.conversation.front().frame.reset();
    first.conversation.front().frame.reset();
    for (auto const* session : { &first, &second })
        ASSERT_TRUE(state.router.session_store.save_session(*session));
    auto const folder = dir / "html";
    std::filesystem::create_directories(folder);
    auto const elsewhere = dir / "elsewhere.html";
    ASSERT_TRUE(write_whole_file(elsewhere, "not ours"));
    std::filesystem::create_symlink(elsewhere, folder / "index.html");

    auto const export_one = [&](Session const& session) {
        platform.fake_pickers().answer(folder);
        return ok("export_sessions_html", { { "ids", Value::array({ session.id.to_string() }) } })["count"];
    };
    EXPECT_EQ(export_one(first), 1);
    EXPECT_EQ(export_one(second), 1);
    first.conversation.front().content = "Hi, later";
    ASSERT_TRUE(state.router.session_store.save_session(first));
    EXPECT_EQ(export_one(first), 1);

    EXPECT_EQ(names_in(folder),
              (std::set<std::string> { "2026-01-15-stored.html", "2026-01-15-stored-2.html", "index.html" }));
    EXPECT_EQ(session_in(folder / "2026-01-15-stored.html").id, first.id);
    EXPECT_EQ(session_in(folder / "2026-01-15-stored.html").conversation.front().content, "Hi, later");
    EXPECT_EQ(session_in(folder / "2026-01-15-stored-2.html").id, second.id);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "index.html"));
    auto const outside = read_file_if_exists(elsewhere);
    ASSERT_TRUE(outside && *outside);
    EXPECT_EQ(**outside, "not ours");
}

// A page exported once, then exported again onto a full disk: the export fails naming the page,
// and the earlier page is still there, whole.
TEST_F(HistoryCommands, AnHtmlReExportThatFailsOnAFullDiskKeepsTheEarlierPage)
{
    test::SmallTmpfs disk(512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here: " << disk.refusal();
    auto& state = start();
    auto session = stored_session();
    session.conversation.front().frame.reset();
    ASSERT_TRUE(state.router.session_store.save_session(session));
    platform.fake_pickers().answer(disk.path());
    EXPECT_EQ(ok("export_sessions_html", { { "ids", Value::array() } })["count"], 1);
    auto const page = disk.path() / "2026-01-15-stored.html";
    auto const earlier = read_file_if_exists(page);
    ASSERT_TRUE(earlier && *earlier);

    // The session gains a picture that no encoder makes small, and the disk fills up.
    session.conversation.front().frame = "1.png";
    auto const noise = noise_jpeg();
    ASSERT_TRUE(store_frame(sessions_folder(), session.id, "1.png", noise));
    ASSERT_TRUE(state.router.session_store.save_session(session));
    {
        UniqueFd filler(::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(filler.valid());
        std::string const block(64 * 1024, 'f');
        while (write_all(filler.get(), block))
            ;
    }

    platform.fake_pickers().answer(disk.path());
    auto const error = rejected("export_sessions_html", { { "ids", Value::array() } });
    EXPECT_EQ(error, "cannot write " + page.string() + ": No space left on device");
    EXPECT_EQ(read_file_if_exists(page), earlier) << "the earlier page was cut short";
    EXPECT_EQ(names_in(disk.path()),
              (std::set<std::string> { "2026-01-15-stored.html", "index.html", "filler" }));
}

// A folder that stops answering holds the HTML export no longer than the folder export's limit,
// and the error names the folder.
TEST_F(HistoryCommands, AStalledHtmlExportEndsWithAnErrorNamingTheFolder)
{
    start();
    auto const share = dir / std::string(STALLING_SLUG);
    StalledShare stalled;
    platform.fake_pickers().answer(share);
    auto stuck = testing::start_command(commands, app, "export_sessions_html", { { "ids", Value::array() } });
    ASSERT_TRUE(stalled.wait_until_stalled());
    expect_given_up_on(stuck, share);
}

// Two exports into one folder at once, the first held after it chose its page's name and while it
// writes the page: the second puts its page at that name meanwhile. Another session's page stays,
// and the first takes the next name; a page of the same session is brought up to date in place.
TEST_F(HistoryCommands, TwoHtmlExportsIntoOneFolderAtOnceKeepEverySessionsPage)
{
    auto& state = start();
    auto first = stored_session();
    first.conversation.front().frame.reset();
    auto second = first;
    second.id = test::numbered_id(4);
    second.conversation.front().content = "Hello again";
    for (auto const* session : { &first, &second })
        ASSERT_TRUE(state.router.session_store.save_session(*session));
    struct Case {
        std::string what;
        Session const* meanwhile;
        std::set<std::string> names;
    };
    Case const cases[] = {
        { "another session", &second,
          { "2026-01-15-stored.html", "2026-01-15-stored-2.html", "index.html" } },
        { "the same session", &first, { "2026-01-15-stored.html", "index.html" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const folder = dir / c.what / std::string(HOLDING_SLUG);
        auto const export_of = [](Session const& session) {
            return Value { { "ids", Value::array({ session.id.to_string() }) } };
        };
        StalledShare held(page_stall());
        platform.fake_pickers().answer(folder);
        auto slow = testing::start_command(commands, app, "export_sessions_html", export_of(first));
        ASSERT_TRUE(held.wait_until_stalled());
        platform.fake_pickers().answer(folder);
        EXPECT_EQ(ok("export_sessions_html", export_of(*c.meanwhile))["count"], 1);
        held.release();
        auto const answer = answer_of(slow);
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(Value::parse(answer.json)["count"], 1);

        EXPECT_EQ(names_in(folder), c.names);
        std::set<std::string> held_sessions;
        for (auto const& name : c.names)
            if (name != "index.html")
                held_sessions.insert(session_in(folder / name).id.to_string());
        EXPECT_EQ(held_sessions,
                  (std::set<std::string> { first.id.to_string(), c.meanwhile->id.to_string() }));
    }
}

// A share that reads 128 KiB a second and never stops answering: exporting a session again reads
// the large page it left there for as long as that takes, each read counting as progress, and
// brings the page up to date. A page that names its session at its top is read no further; one
// written before pages did is read whole.
TEST_F(HistoryCommands, AnHtmlReExportOfALargePageOnAShareThatReadsSlowlyButSteadilySucceeds)
{
    auto& state = start();
    auto session = stored_session();
    session.conversation.front().frame.reset();
    ASSERT_TRUE(state.router.session_store.save_session(session));
    // Its pictures made the page 6.5 MiB: 52 seconds on this share.
    auto page = render_session_html(session, dir.path(), 4, "2026-01-15 10:30");
    page.insert(page.find("<main>"), "<!-- " + std::string(6'815'744, 'p') + " -->\n");
    auto older = page;
    auto const meta = older.find("<meta name=\"" + std::string(SESSION_META_NAME));
    ASSERT_NE(meta, std::string::npos);
    older.erase(meta, older.find('\n', meta) + 1 - meta);
    struct Case {
        std::string what;
        std::string const* page;
    };
    Case const cases[] = { { "naming its session at its top", &page }, { "from before pages did", &older } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const share = dir / c.what / std::string(SLOW_SHARE_SLUG);
        std::filesystem::create_directories(share);
        auto const name = share / "2026-01-15-stored.html";
        ASSERT_TRUE(write_whole_file(name, *c.page));

        SlowShare slow(128 * 1024);
        platform.fake_pickers().answer(share);
        auto started = testing::start_command(commands, app, "export_sessions_html", { { "ids", Value::array() } });
        auto const answer = answer_of(started);
        slow.release();
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(Value::parse(answer.json)["count"], 1);
        EXPECT_EQ(names_in(share), (std::set<std::string> { "2026-01-15-stored.html", "index.html" }));
        EXPECT_LT(std::filesystem::file_size(name), c.page->size()) << "the page was not brought up to date";
        EXPECT_EQ(session_in(name).id, session.id);
    }
}

// A page whose turns all name one picture.
std::string page_repeating_one_picture(std::size_t turns)
{
    auto session = stored_session();
    session.conversation.assign(turns, session.conversation.front());
    return "<script type=\"application/json\" id=\"korivane-session\">" + serialize_session(session) +
           "</script><figure data-frame=\"1.png\"><img src=\"data:image/jpeg;base64," +
           base64_encode(std::string(30000, 'p')) + "\"></figure>";
}

TEST_F(HistoryCommands, ImportRefusesWhatIsNoSessionPage)
{
    auto& state = start();
    struct Case {
        std::string content;
        std::string error;
    };
    Case const cases[] = {
        { "<html>hello</html>", "that file is not a Korivane session" },
        { std::string("\xFF\xFE<html>", 8), "could not read the file: stream did not contain valid UTF-8" },
        { page_repeating_one_picture(100),
          "that session file cannot be opened: it shows its pictures on so many turns that opening it would "
          "take more than 2 times the file's size" },
    };
    for (auto const& c : cases) {
        auto const path = dir / "page.html";
        ASSERT_TRUE(write_whole_file(path, c.content));
        platform.fake_pickers().answer(path);
        EXPECT_EQ(rejected("open_session_file"), c.error);
        EXPECT_EQ(state.router.session_store.current_session(), nullptr) << "nothing changes";
    }
    // Larger than 256 MiB: refused before it is read (a sparse file costs no space).
    auto const huge = dir / "huge.html";
    ASSERT_TRUE(write_whole_file(huge, ""));
    std::filesystem::resize_file(huge, 256ull * 1024 * 1024 + 1);
    platform.fake_pickers().answer(huge);
    EXPECT_EQ(rejected("open_session_file"), "could not read the file: larger than 256 MiB");
    platform.fake_pickers().answer(std::nullopt);
    EXPECT_EQ(ok("open_session_file"), nullptr);
}

} // namespace
} // namespace korivane
