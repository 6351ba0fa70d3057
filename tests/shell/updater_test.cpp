/*
 * Runs the updater against a local HTTP server and a throwaway install folder, from reading the
 * manifest to replacing the executable. A typical test publishes a package, its signature and a
 * manifest, builds an updater on those addresses, checks for an offer, installs it, and then
 * compares the target file, its folder, the events and the requests made. The same fixture also
 * plays host to the updater plug-in, whose answers and events are collected by turning the GLib
 * main loop. Clock, signing key and server answers can be set by a test, so stalls, wrong keys and
 * failing endpoints can be staged.
 */
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "shell/app_config.h"
#include "shell/shell_plugins.h"
#include "shell/updater.h"
#include "support/fake_app_handle.h"
#include "support/fake_http_server.h"
#include "support/file_contents.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace korivane {
namespace {

using test::BodyPiece;
using test::FakeHttpServer;
using test::ScriptedResponse;
using updater::DownloadEvent;
using updater::DownloadEventKind;

constexpr char const* RUNNING = "the running build's bytes";

// The Windows entry is present in every manifest, so passing nullopt gives a well-formed manifest
// with a version but nothing for Linux, which is a different case from a broken one.
std::string manifest(std::string const& version,
                     std::optional<std::pair<std::string, std::string>> linux_entry)
{
    nlohmann::json platforms = nlohmann::json::object();
    platforms["windows-x86_64"] = { { "url", "https://example.invalid/setup.exe" }, { "signature", "x" } };
    if (linux_entry)
        platforms["linux-x86_64"] = { { "url", linux_entry->first }, { "signature", linux_entry->second } };
    return nlohmann::json {
        { "version", version },
        { "notes", "Faster pointing" },
        { "pub_date", "2026-12-01T10:00:00Z" },
        { "platforms", platforms }
    }.dump();
}

// A release host: each path answers what the test put there; anything else is 404.
class ReleaseHost {
public:
    // The route captures this, so the object must stay where it was built; the mutex member
    // already rules out copying and moving. Reading the table under the lock lets a test change an
    // answer while the server is running.
    ReleaseHost()
        : m_server({}, FakeHttpServer::Options { .route = [this](test::RecordedRequest const& request) {
                       std::lock_guard lock(m_mutex);
                       auto found = m_routes.find(request.target);
                       return found == m_routes.end() ? ScriptedResponse::text(404, "Not Found")
                                                      : found->second;
                   } })
    {}

    void put(std::string const& path, ScriptedResponse response)
    {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(response);
    }
    std::string url(std::string const& path) const { return m_server.url(path); }
    std::vector<std::string> requested() const
    {
        std::vector<std::string> paths;
        for (auto const& request : m_server.requests())
            paths.push_back(request.target);
        return paths;
    }

private:
    // The order matters: the server is built last and destroyed first, so the table and its lock
    // exist for as long as the server object that calls the route.
    std::mutex m_mutex;
    std::map<std::string, ScriptedResponse> m_routes;
    FakeHttpServer m_server;
};

// Everything in a folder but the named file: an install must leave no temporary file behind.
std::vector<std::string> other_files(std::filesystem::path const& folder, std::string const& keep)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != keep)
            names.push_back(entry.path().filename().string());
    return names;
}

// Gives each test its own key pair, install folder and release host. GoogleTest builds a new
// fixture per test, so nothing published or installed carries over.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests may
        // count on a key and an installed executable.
        if (!test::minisign_available())
            GTEST_SKIP() << "minisign is not installed";
        auto made = test::make_minisign_key(m_keys.path(), "release");
        ASSERT_TRUE(made);
        m_key = *made;
        std::filesystem::create_directory(m_install.path() / "bin");
        test::write_file(m_target, RUNNING);
        std::filesystem::permissions(m_target, std::filesystem::perms(0755));
    }

    // Version 0.7.47 is the point the offered versions are measured against. The public key is
    // passed as Base64 of its whole text. No clock is set here; the stall test adds one.
    updater::UpdaterSettings settings(std::vector<std::string> endpoints) const
    {
        return { .endpoints = std::move(endpoints),
                 .pubkey = base64_encode(m_key.public_text()),
                 .current_version = "0.7.47",
                 .install_target = m_target };
    }

    updater::Updater make(std::vector<std::string> endpoints) const
    {
        auto made = updater::Updater::create(settings(std::move(endpoints)));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. If creation failed, value() then throws and the test ends
        // there.
        EXPECT_TRUE(made) << made.error().render();
        return std::move(made).value();
    }

    // Signs the package with the release key (or another) and serves it with its manifest.
    std::string publish(std::string const& package, std::string const& signature,
                        std::string version = "0.8.0")
    {
        // The signature is taken as given, so a test can pair a package with one that does not
        // match. Both paths are fixed, and each call replaces what the last one served.
        m_host.put("/pkg/korivane", ScriptedResponse::text(200, package));
        m_host.put(
            "/latest.json",
            ScriptedResponse::text(200, manifest(version, { { m_host.url("/pkg/korivane"), signature } })));
        return m_host.url("/latest.json");
    }

    std::string sign(std::string const& package, test::MinisignSigning how = {},
                     test::MinisignKeyPair const* key = nullptr)
    {
        // The scratch copy lives in the key folder, not the install folder, where expect_untouched
        // would count it as a leftover. It is overwritten on each call.
        auto const file = m_keys / "package";
        test::write_file(file, package);
        return test::minisign_sign(key ? *key : m_key, file, how);
    }

    // Runs check and install as one step. A missing offer becomes an error, so a test that expects
    // a failure must also look at the message to know the install was really tried.
    Result<void> install(updater::Updater const& updater, std::vector<DownloadEvent>* events = nullptr)
    {
        auto found = updater.check();
        if (!found)
            return std::unexpected(found.error());
        if (!*found)
            return fail("nothing offered");
        return updater.download_and_install(**found, [&](DownloadEvent const& event) {
            if (events)
                events->push_back(event);
        });
    }

    void expect_untouched(std::string const& why)
    {
        EXPECT_EQ(test::read_file(m_target), RUNNING) << why;
        EXPECT_EQ(other_files(m_target.parent_path(), "korivane"), std::vector<std::string> {}) << why;
    }

    // Members are built in this order, and m_target takes its path from m_install, so m_install
    // has to come first.
    test::TempDir m_keys;
    test::TempDir m_install;
    std::filesystem::path m_target = m_install / "bin" / "korivane";
    test::MinisignKeyPair m_key;
    ReleaseHost m_host;
};

TEST_F(UpdaterTest, InstallsASignedPackageOverTheExecutable)
{
    // The length is given because the bytes include a zero, which would end an ordinary C string:
    // 1 + 13 + 1 + 1 = 16. The literal is split after \x7f because the E that follows is a hex
    // digit and would be read as part of the escape.
    std::string const package = std::string("\x7f"
                                            "ELF new build\0\xff",
                                            16);
    struct Case {
        char const* name;
        test::MinisignSigning how;
        bool base64_field;
    };
    // Both minisign signature forms are accepted, and the manifest may hold the signature file as
    // plain text or as Base64.
    for (auto const& c : std::vector<Case> { { "prehashed", {}, false },
                                             { "legacy", { .legacy = true }, false },
                                             { "prehashed, Base64 in the manifest", {}, true } }) {
        // The previous round left the package here, so without this reset an install that did
        // nothing would pass.
        test::write_file(m_target, RUNNING);
        auto signature = sign(package, c.how);
        ASSERT_FALSE(signature.empty());
        auto const endpoint = publish(package, c.base64_field ? base64_encode(signature) : signature);
        auto const updater = make({ endpoint });

        auto const found = updater.check();
        ASSERT_TRUE(found) << found.error().render();
        ASSERT_TRUE(found->has_value()) << c.name;
        EXPECT_EQ((*found)->version, "0.8.0");
        EXPECT_EQ((*found)->current_version, "0.7.47");
        EXPECT_EQ((*found)->notes, "Faster pointing");
        EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
        EXPECT_EQ((*found)->url, m_host.url("/pkg/korivane"));

        auto const installed = updater.download_and_install(**found, [](DownloadEvent const&) {});
        ASSERT_TRUE(installed) << c.name << ": " << installed.error().render();
        EXPECT_EQ(test::read_file(m_target), package) << c.name;
        auto const mode = std::filesystem::status(m_target).permissions();
        EXPECT_NE(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::none) << c.name;
        EXPECT_NE(mode & std::filesystem::perms::others_exec, std::filesystem::perms::none) << c.name;
        EXPECT_EQ(other_files(m_target.parent_path(), "korivane"), std::vector<std::string> {}) << c.name;
    }
}

TEST_F(UpdaterTest, RefusesAPackageThatDoesNotVerifyAndWritesNothing)
{
    std::string const package = "the new build";
    auto const signature = sign(package, { .trusted_comment = "korivane 0.8.0" });
    ASSERT_FALSE(signature.empty());
    auto flipped = package;
    // Clears one bit without changing the length: index 3 is the space, 0x20, and 0x20 ^ 0x20 is
    // 0.
    flipped[3] ^= 0x20;
    auto edited = signature;
    // The text is 14 characters both before and after, so only the comment differs. Minisign signs
    // the trusted comment separately, and the package signature itself still matches, so just that
    // second check can catch this.
    edited.replace(edited.find("korivane 0.8.0"), 14, "korivane 0.9.0");
    auto const other = test::make_minisign_key(m_keys.path(), "stranger");
    ASSERT_TRUE(other);
    auto const stranger_signature = sign(package, {}, &*other);

    struct Case {
        char const* name;
        std::string served;
        std::string signature;
        std::string cause;
    };
    for (auto const& c : std::vector<Case> {
             { "a flipped byte", flipped, signature, "does not match the file" },
             { "another key's signature", package, stranger_signature, "another key" },
             { "an edited trusted comment", package, edited, "trusted comment has been altered" },
             { "no signature file at all", package, "not a signature", "not a minisign signature file" },
         }) {
        auto const updater = make({ publish(c.served, c.signature) });
        std::vector<DownloadEvent> events;
        auto const installed = install(updater, &events);
        ASSERT_FALSE(installed) << c.name;
        auto const text = installed.error().render();
        EXPECT_NE(text.find("failed its signature check and was not installed"), std::string::npos) << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << c.name << ": " << text;
        expect_untouched(c.name);
        // The download had begun, because the bytes must be there before they can be verified, but
        // finished may not be announced for a package that was refused.
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.back().kind, DownloadEventKind::finished) << c.name;
    }
}

TEST_F(UpdaterTest, ReportsProgressThatAddsUpToTheLength)
{
    std::string const package(200'000, 'p');
    auto const signature = sign(package);
    auto const endpoint = publish(package, signature);
    std::vector<BodyPiece> pieces;
    for (std::size_t at = 0; at < package.size(); at += 50'000)
        pieces.push_back({ package.substr(at, 50'000) });

    // With a content length the total is known at the start; with chunked framing it is not, yet
    // the progress events must add up to 200,000 in both.
    for (auto framing : { test::Framing::content_length, test::Framing::chunked }) {
        test::write_file(m_target, RUNNING);
        ScriptedResponse response;
        response.body = pieces;
        response.framing = framing;
        m_host.put("/pkg/korivane", test::piece_by_piece(response));
        std::vector<DownloadEvent> events;
        auto const installed = install(make({ endpoint }), &events);
        ASSERT_TRUE(installed) << installed.error().render();

        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().kind, DownloadEventKind::started);
        if (framing == test::Framing::content_length)
            EXPECT_EQ(events.front().length, package.size());
        else
            EXPECT_EQ(events.front().length, std::nullopt) << "a chunked answer announces no length";
        EXPECT_EQ(events.back().kind, DownloadEventKind::finished);
        std::uint64_t received = 0;
        // Skips the first and last events. In a progress event length is the size of that step,
        // while in started it is the total, so adding started in would count the package twice.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, DownloadEventKind::progress);
            EXPECT_GT(events[i].length.value_or(0), 0u);
            received += events[i].length.value_or(0);
        }
        EXPECT_EQ(received, package.size());
        EXPECT_EQ(test::read_file(m_target), package);
    }
}

TEST_F(UpdaterTest, MovesToTheNextEndpointWhenOneFailsOrIsUnusable)
{
    std::string const package = "the new build";
    auto const good = publish(package, sign(package));
    m_host.put("/not-json", ScriptedResponse::text(200, "<html>maintenance</html>"));
    m_host.put("/no-version", ScriptedResponse::text(200, R"({"platforms":{}})"));
    m_host.put("/bad-version", ScriptedResponse::text(200, manifest("next", std::nullopt)));
    m_host.put("/server-error", ScriptedResponse::text(503, "busy"));
    // Version 0.9.0 would win if it were enough to be newer; getting 0.8.0 shows the search went
    // on to the endpoint with a Linux build.
    m_host.put("/windows-only", ScriptedResponse::text(200, manifest("0.9.0", std::nullopt)));
    m_host.put("/moved", ScriptedResponse::text(302, "", { { "Location", "/latest.json" } }));
    // A port nobody listens on: the connection is refused.
    std::string const closed = "http://127.0.0.1:1/latest.json";

    struct Case {
        char const* name;
        std::vector<std::string> endpoints;
    };
    for (auto const& c : std::vector<Case> {
             { "first endpoint 404", { m_host.url("/missing.json"), good } },
             { "first endpoint unreachable", { closed, good } },
             { "first answers no JSON", { m_host.url("/not-json"), good } },
             { "first names no version", { m_host.url("/no-version"), good } },
             { "first names no semantic version", { m_host.url("/bad-version"), good } },
             { "first fails with 503", { m_host.url("/server-error"), good } },
             { "first has nothing for Linux", { m_host.url("/windows-only"), good } },
             { "a redirect is followed", { m_host.url("/moved") } },
         }) {
        auto const found = make(c.endpoints).check();
        ASSERT_TRUE(found) << c.name << ": " << found.error().render();
        ASSERT_TRUE(found->has_value()) << c.name;
        EXPECT_EQ((*found)->version, "0.8.0") << c.name;
    }
    // The last case has /moved as its only endpoint, so the closing request for /latest.json came
    // from following the Location header.
    EXPECT_EQ(m_host.requested().back(), "/latest.json");
}

TEST_F(UpdaterTest, OffersNothingUnlessTheManifestIsNewer)
{
    auto const second = m_host.url("/second.json");
    // Version 9.0.0 is newer than any in the list below, so a search that wrongly went on to this
    // endpoint would turn up an offer.
    m_host.put("/second.json",
               ScriptedResponse::text(200, manifest("9.0.0", { { "http://x.invalid/p", "s" } })));
    // Version order follows semantic versioning: a leading v and the +rebuild suffix do not count,
    // 0.6.99 is older because the middle number decides first, and the release candidate ranks
    // below 0.8.0 but above 0.7.47.
    for (std::string version : { "0.7.46", "0.7.47", "v0.7.47", "0.7.47+rebuild", "0.8.0-rc.1", "0.6.99" }) {
        // 0.8.0-rc.1 is newer; the others are not.
        publish("pkg", "sig", version);
        auto const found = make({ m_host.url("/latest.json"), second }).check();
        ASSERT_TRUE(found) << version << ": " << found.error().render();
        EXPECT_EQ(found->has_value(), version == "0.8.0-rc.1") << version;
    }
    // A usable manifest ends the search: the second endpoint was never asked.
    for (auto const& path : m_host.requested())
        EXPECT_NE(path, "/second.json");

    // A newer version that nobody built for Linux is no update either.
    m_host.put("/latest.json", ScriptedResponse::text(200, manifest("0.9.0", std::nullopt)));
    // As the only endpoint this gives an empty offer, not an error; with another endpoint behind
    // it the search would go on, as the test above shows.
    auto const found = make({ m_host.url("/latest.json") }).check();
    ASSERT_TRUE(found) << found.error().render();
    EXPECT_FALSE(found->has_value());
}

TEST_F(UpdaterTest, FailsTheCheckWhenNoEndpointAnswers)
{
    auto const found = make({ m_host.url("/missing.json"), "http://127.0.0.1:1/latest.json" }).check();
    ASSERT_FALSE(found);
    auto const text = found.error().render();
    // One endpoint answers 404 and the other refuses the connection; the message must carry a
    // trace of both, so that neither cause hides the other.
    EXPECT_NE(text.find("no update source answered"), std::string::npos) << text;
    EXPECT_NE(text.find("404 Not Found"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1:1"), std::string::npos) << text;
}

// A clock on which a minute passes every time it is read: any wait for data expires at its first look.
class RacingClock final : public Clock {
public:
    std::int64_t unix_seconds() const override { return unix_ms() / 1000; }
    std::int64_t unix_ms() const override { return 1'700'000'000'000 + m_reads * 61'000; }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        // Successive reads give 0 s, 61 s, 122 s, so any two are further apart than the 60 s limit
        // on silence.
        return std::chrono::steady_clock::time_point(std::chrono::seconds(61 * m_reads++));
    }

private:
    mutable std::atomic<std::int64_t> m_reads = 0;
};

TEST_F(UpdaterTest, ADownloadThatStallsFailsAndInstallsNothing)
{
    std::string const package = "the new build";
    auto const endpoint = publish(package, sign(package));
    ScriptedResponse stalled;
    stalled.body = { { package.substr(0, 4) }, { package.substr(4), std::chrono::milliseconds(0), true } };
    // Replaces just the package; the manifest and its signature stay good, so the stall is the one
    // reason to fail.
    m_host.put("/pkg/korivane", stalled);
    RacingClock clock;
    auto with_clock = settings({ endpoint });
    // The settings hold a pointer, so the clock has to outlive the updater; it is declared first
    // and thus destroyed later.
    with_clock.clock = &clock;
    auto const updater = updater::Updater::create(with_clock);
    ASSERT_TRUE(updater);

    auto const installed = install(*updater);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().render().find("the package download stalled: nothing arrived for 60 s"),
              std::string::npos)
        << installed.error().render();
    expect_untouched("stalled download");
}

// Root may write anywhere; this thread gives up that power so that folder permissions hold for it.
// Capabilities belong to a thread, so the rest of the test program keeps them.
bool drop_file_permission_override()
{
    // A pid of 0 means the calling thread. Version 3 of the interface holds 64 capability bits in
    // two 32-bit records, hence the array of two.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // All three have numbers below 32 and so sit in the first record. The bits leave both sets
    // because the kernel rejects an effective capability that is not permitted.
    for (int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER }) {
        data[0].effective &= ~(1u << capability);
        data[0].permitted &= ~(1u << capability);
    }
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(UpdaterTest, AFolderTheUserCannotWriteFailsClearlyBeforeDownloading)
{
    std::string const package = "the new build";
    auto const updater = make({ publish(package, sign(package)) });
    auto const found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    auto const requests_before = m_host.requested().size();
    std::filesystem::permissions(m_target.parent_path(), std::filesystem::perms(0555));

    std::optional<Result<void>> installed;
    bool dropped = true;
    std::vector<DownloadEvent> events;
    // join comes before the results are read, so dropped, installed and events need no lock.
    std::thread([&] {
        if (::geteuid() == 0)
            dropped = drop_file_permission_override();
        installed =
            updater.download_and_install(**found, [&](DownloadEvent const& e) { events.push_back(e); });
    }).join();
    // Restored before any later statement can leave the test, so the temporary folder can be
    // removed afterwards.
    std::filesystem::permissions(m_target.parent_path(), std::filesystem::perms(0755));
    if (!dropped)
        GTEST_SKIP() << "running as root without a way to give up writing everywhere";

    ASSERT_TRUE(installed.has_value());
    ASSERT_FALSE(*installed);
    auto const text = installed->error().render();
    EXPECT_NE(text.find("this user may not write to the folder " + m_target.parent_path().string()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(m_host.requested().size(), requests_before) << "nothing was downloaded";
    expect_untouched("read-only folder");
}

TEST(UpdaterSetup, RefusesAnUnusableKeyOrVersion)
{
    auto const bad_key = updater::Updater::create({ .pubkey = "bm90IGEga2V5", .current_version = "0.7.47" });
    ASSERT_FALSE(bad_key);
    EXPECT_NE(bad_key.error().render().find("the update key is not usable"), std::string::npos);

    // The generated configuration goes through the same validation as a test key, so a key that is
    // cut short or malformed shows up here.
    auto const config = build_generated_context();
    ASSERT_TRUE(config) << config.error().render();
    EXPECT_EQ(config->updater.pubkey.size(), 152u);
    auto const built_in = updater::Updater::create({ .endpoints = config->updater.endpoints,
                                                     .pubkey = config->updater.pubkey,
                                                     .current_version = "0.7.47" });
    EXPECT_TRUE(built_in) << built_in.error().render();
    // With a good key, the refusal is due to the version: 0.7 lacks the third number that semantic
    // versioning requires.
    EXPECT_FALSE(updater::Updater::create({ .pubkey = config->updater.pubkey, .current_version = "0.7" }));
}

// The plug-in as the panel page calls it: operation names, argument keys and the shapes of answers
// and events.
class UpdaterPluginTest : public UpdaterTest, public PluginHost {
protected:
    struct Answer {
        bool ok = false;
        nlohmann::json value;
    };
    struct Callback {
        std::string label;
        std::uint32_t id = 0;
        nlohmann::json payload;
    };

    AppHandle& app() override { return m_app; }
    AppConfig const& config() const override { return m_config; }
    void run_callback(std::string_view label, std::uint32_t callback_id, std::string payload_json) override
    {
        m_callbacks.push_back({ std::string(label), callback_id, nlohmann::json::parse(payload_json) });
    }

    std::unique_ptr<ShellPlugin> attached(std::vector<std::string> endpoints)
    {
        // The configuration is filled in before attach, which hands the plug-in this fixture as
        // its host. The fixture owns the configuration, so it must outlive the plug-in.
        m_config.version = "0.7.47";
        m_config.updater.endpoints = std::move(endpoints);
        m_config.updater.pubkey = base64_encode(m_key.public_text());
        auto plugin = make_updater_plugin(m_target);
        plugin->attach(*this);
        return plugin;
    }

    // Calls the operation and runs the main loop until it has answered and every event it posted has
    // been delivered.
    Answer call(ShellPlugin& plugin, std::string_view operation, nlohmann::json const& args)
    {
        // The lock covers answer, which the responder may fill from another thread while the loop
        // below looks at it.
        std::mutex mutex;
        std::optional<CommandAnswer> answer;
        plugin.call(operation, args, "panel", Responder([&](CommandAnswer given) {
                        std::lock_guard lock(mutex);
                        answer = std::move(given);
                    }));
        auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < give_up) {
            // The events are posted before the answer is given. An iteration that began after the
            // answer had come and found nothing to run has seen them all: one that was already under
            // way may have missed a post that came while it looked.
            bool answered_before = false;
            {
                std::lock_guard lock(mutex);
                answered_before = answer.has_value();
            }
            // nullptr picks the default main context, and FALSE keeps the call from blocking, so
            // the loop can go on watching for the answer and the time limit. The return value
            // tells whether a source ran.
            bool const dispatched = g_main_context_iteration(nullptr, FALSE);
            if (answered_before && !dispatched) {
                std::lock_guard lock(mutex);
                return { answer->ok, nlohmann::json::parse(answer->json) };
            }
            if (!dispatched)
                std::this_thread::yield();
        }
        ADD_FAILURE() << operation << " never answered";
        return {};
    }

    AppConfig m_config;
    testing::FakeAppHandle m_app;
    std::vector<Callback> m_callbacks;
};

TEST_F(UpdaterPluginTest, ChecksThenInstallsWithEventsForThePage)
{
    std::string const package(70'000, 'n');
    auto const plugin = attached({ m_host.url("/missing.json"), publish(package, sign(package)) });

    auto const found = call(*plugin, "check", nlohmann::json::object());
    ASSERT_TRUE(found.ok) << found.value;
    ASSERT_TRUE(found.value.is_object()) << found.value;
    EXPECT_EQ(found.value["version"], "0.8.0");
    EXPECT_EQ(found.value["currentVersion"], "0.7.47");
    EXPECT_EQ(found.value["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(found.value["body"], "Faster pointing");
    EXPECT_EQ(found.value["rawJson"]["platforms"]["linux-x86_64"]["url"], m_host.url("/pkg/korivane"));
    ASSERT_TRUE(found.value["rid"].is_number_unsigned());

    // rid ties the install to the offer made by check. The 7 is an arbitrary callback number that
    // must come back with each event.
    auto const installed =
        call(*plugin, "download_and_install", { { "rid", found.value["rid"] }, { "onEvent", 7 } });
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_TRUE(installed.value.is_null());
    EXPECT_EQ(test::read_file(m_target), package);

    ASSERT_GE(m_callbacks.size(), 3u);
    EXPECT_EQ(
        m_callbacks.front().payload,
        (nlohmann::json { { "event", "Started" }, { "data", { { "contentLength", package.size() } } } }));
    EXPECT_EQ(m_callbacks.back().payload, (nlohmann::json { { "event", "Finished" } }));
    std::uint64_t received = 0;
    for (auto const& callback : m_callbacks) {
        EXPECT_EQ(callback.label, "panel");
        EXPECT_EQ(callback.id, 7u);
        if (callback.payload["event"] == "Progress")
            received += callback.payload["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, package.size());
}

TEST_F(UpdaterPluginTest, AnswersNullWhenNothingIsNewer)
{
    auto const plugin = attached({ publish("pkg", "sig", "0.7.47") });
    auto const found = call(*plugin, "check", nlohmann::json::object());
    ASSERT_TRUE(found.ok) << found.value;
    EXPECT_TRUE(found.value.is_null());
}

TEST_F(UpdaterPluginTest, RejectsWhatItCannotDo)
{
    std::string const package = "the new build";
    // The manifest is accepted with a signature that cannot verify, because check does not judge
    // it; the refusal comes at install.
    auto const plugin = attached({ publish(package, "untrusted comment: forged\nRWQ=\n") });
    auto const found = call(*plugin, "check", nlohmann::json::object());
    ASSERT_TRUE(found.ok) << found.value;
    auto const rid = found.value["rid"].get<std::uint32_t>();

    struct Case {
        char const* operation;
        nlohmann::json args;
        std::string text;
    };
    // Order counts: the first two calls are refused for a wrong rid and a missing callback, and
    // the third still reaches the signature check, so those refusals did not use up the offer.
    for (auto const& c : std::vector<Case> {
             { "download_and_install", { { "rid", rid + 1 }, { "onEvent", 1 } }, "no longer on offer" },
             { "download_and_install", { { "rid", rid } }, "needs the update's rid and an onEvent callback" },
             { "download_and_install", { { "rid", rid }, { "onEvent", 1 } }, "failed its signature check" },
             { "install", nlohmann::json::object(), "plugin:updater|install is not available" },
         }) {
        m_callbacks.clear();
        auto const answer = call(*plugin, c.operation, c.args);
        ASSERT_FALSE(answer.ok) << c.operation << " " << c.args;
        ASSERT_TRUE(answer.value.is_string());
        EXPECT_NE(answer.value.get<std::string>().find(c.text), std::string::npos) << answer.value;
        for (auto const& callback : m_callbacks)
            EXPECT_NE(callback.payload["event"], "Finished");
    }
    expect_untouched("refused install");

    // Without a usable key nothing is checked at all.
    m_config.updater.pubkey = "bm90IGEga2V5";
    // A new plug-in is attached after the key is changed, with the same endpoint still serving, so
    // the key is the cause of the refusal.
    auto keyless = make_updater_plugin(m_target);
    keyless->attach(*this);
    auto const refused = call(*keyless, "check", nlohmann::json::object());
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.value.get<std::string>().find("the update key is not usable"), std::string::npos)
        << refused.value;
}

} // namespace
} // namespace korivane
