/*
 * Hands URIs to the desktop's default handlers, for pages through the "opener" plugin and for C++
 * callers through open_url_in_scope. Both check a URL with url_in_scope before GIO sees it, while
 * a reveal request asks the file manager over D-Bus and falls back to opening a folder. Page
 * requests don't wait: a heap record carries the responder through the GIO callbacks until one of
 * them answers it. open_url_in_scope instead blocks its calling thread while the main thread does
 * the launch.
 */
#include <gio/gio.h>

#include "shell/app_config.h"
#include "shell/gobject_ptr.h"
#include "shell/shell_plugins.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_shell::opener" };

// Travels through GIO's user-data pointer, because a C callback can't capture. The URI is copied
// in, since the caller's string may be gone when a failure is reported.
struct LaunchCall {
    Responder responder;
    std::string uri;
};

// Opens a URI with the system's default handler, answering once the handler was started.
void launch_default(std::string const& uri, Responder responder)
{
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Taking ownership first frees the record on both the early return and the failure
            // path.
            std::unique_ptr<LaunchCall> call(static_cast<LaunchCall*>(data));
            GError* raw = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
                call->responder.resolve(JsonReply::null());
                return;
            }
            GErrorPtr error(raw);
            LOG.warn("[opener] opening {} failed: {}", call->uri, error->message);
            call->responder.reject(fmt::format("opening {} failed: {}", call->uri, error->message));
        },
        new LaunchCall { std::move(responder), uri });
}

// Carries the sending half of the one-shot from the waiting thread to the launch callback.
struct BackendLaunch {
    OneShot<Result<void>>::Sender reply;
};

// Null when GLib can't convert the path. It converts absolute paths only, which is one reason
// reveal refuses relative ones beforehand.
GCharPtr file_uri(std::string const& path)
{
    return GCharPtr(g_filename_to_uri(path.c_str(), nullptr, nullptr));
}

class UrlOpenerPlugin final : public ShellPlugin {
public:
    std::string_view group() const override { return "opener"; }
    void attach(PluginHost& host) override { m_host = &host; }

    // Exactly one of open_url, reveal or the rejection receives the responder, so a request is
    // answered once.
    void call(std::string_view operation, nlohmann::json const& args, std::string_view,
              Responder responder) override
    {
        if (operation == "open_url")
            open_url(args, std::move(responder));
        else if (operation == "reveal_item_in_dir")
            reveal(args, std::move(responder));
        else
            responder.reject(fmt::format("plugin:opener|{} is not available in this shell", operation));
    }

private:
    void open_url(nlohmann::json const& args, Responder responder)
    {
        if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
            responder.reject("open_url needs the url to open");
            return;
        }
        auto const url = args["url"].get<std::string>();
        // Without a host there is no scope to check against, so the request is refused. The null
        // test must stay first, because the second operand dereferences m_host.
        if (!m_host || !url_in_scope(url, m_host->config().url_scope)) {
            LOG.warn("[opener] refused to open {}: outside the allowed schemes", url);
            responder.reject(fmt::format(
                "Not allowed to open url {}: only mailto, tel, http and https URLs may be opened", url));
            return;
        }
        launch_default(url, std::move(responder));
    }

    // Shows the files selected in the file manager (the freedesktop FileManager1 interface); without
    // one, opens the folder that holds the first of them.
    void reveal(nlohmann::json const& args, Responder responder)
    {
        // Items that aren't strings are dropped: ["/a/b", 3] goes on with /a/b alone.
        std::vector<std::string> paths;
        if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
            for (auto const& item : args["paths"])
                if (item.is_string())
                    paths.push_back(item.get<std::string>());
        }
        // One relative path refuses the whole request. Past this test the list is non-empty, which
        // open_parent relies on when it takes front().
        if (paths.empty() || std::ranges::any_of(paths, [](auto const& p) {
                return !std::filesystem::path(p).is_absolute();
            })) {
            responder.reject("reveal_item_in_dir needs absolute paths");
            return;
        }
        struct Call {
            Responder responder;
            std::vector<std::string> paths;
        };
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            [](GObject*, GAsyncResult* bus_result, gpointer pending) {
                // Stays a raw pointer because ownership has two ways on: to open_parent when there
                // is no bus, or to the reply callback as its user data.
                auto* call = static_cast<Call*>(pending);
                auto bus = GObjectRef<GDBusConnection>::adopt(g_bus_get_finish(bus_result, nullptr));
                if (!bus) {
                    open_parent(std::unique_ptr<Call>(call));
                    return;
                }
                GVariantBuilder uris;
                g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
                for (auto const& path : call->paths)
                    if (auto uri = file_uri(path))
                        g_variant_builder_add(&uris, "s", uri.get());
                // Waits at most 5000 ms for the reply. g_variant_new uses up the builder and the
                // call consumes the floating tuple, so neither is released here. The pending call
                // holds its own reference to the connection after bus goes out of scope.
                g_dbus_connection_call(
                    bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                    [](GObject* source, GAsyncResult* call_result, gpointer answered) {
                        std::unique_ptr<Call> done(static_cast<Call*>(answered));
                        GVariant* reply =
                            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), call_result, nullptr);
                        // A null reply stands for every failure, the timeout included. The error
                        // isn't fetched, since the fallback is the same for all.
                        if (!reply) {
                            open_parent(std::move(done));
                            return;
                        }
                        g_variant_unref(reply);
                        done->responder.resolve(JsonReply::null());
                    },
                    call);
            },
            new Call { std::move(responder), std::move(paths) });
    }

    // A template because Call is local to reveal and can't be named here. For /home/a/b.txt it
    // opens /home/a.
    template<typename Call>
    static void open_parent(std::unique_ptr<Call> call)
    {
        auto folder = std::filesystem::path(call->paths.front()).parent_path();
        if (auto uri = file_uri(folder.string()))
            launch_default(uri.get(), std::move(call->responder));
        else
            call->responder.reject(fmt::format("cannot show {}", call->paths.front()));
    }

    PluginHost* m_host = nullptr;
};

} // namespace

std::unique_ptr<ShellPlugin> make_url_opener_plugin()
{
    return std::make_unique<UrlOpenerPlugin>();
}

// Call this off the main thread: wait() would otherwise block the loop that has to run the launch
// and deliver its callback.
Result<void> open_url_in_scope(AppHandle& app, std::string_view url, std::span<std::string const> scope)
{
    if (!url_in_scope(url, scope))
        return fail("Not allowed to open url {}: only mailto, tel, http and https URLs may be opened", url);
    auto [reply, result] = OneShot<Result<void>>::make();
    // The closure below isn't mutable, so a sender captured directly would be const there. Behind
    // a pointer it can still be moved out.
    auto launch = std::make_shared<BackendLaunch>(BackendLaunch { std::move(reply) });
    app.run_on_main([uri = std::string(url), launch] {
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), nullptr, nullptr,
            [](GObject*, GAsyncResult* launched, gpointer data) {
                std::unique_ptr<BackendLaunch> call(static_cast<BackendLaunch*>(data));
                GError* raw = nullptr;
                if (g_app_info_launch_default_for_uri_finish(launched, &raw)) {
                    call->reply.send({});
                    return;
                }
                GErrorPtr error(raw);
                call->reply.send(fail(std::string(error->message)));
            },
            new BackendLaunch { std::move(launch->reply) });
    });
    // The outer layer is empty when no answer was sent; the inner one holds the launch's own
    // success or error.
    auto outcome = result.wait();
    if (!outcome)
        return fail("the desktop session ended before the browser could be opened");
    return std::move(*outcome);
}

} // namespace korivane
