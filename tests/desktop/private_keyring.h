#pragma once

// A private secret store for desktop tests: the tests that read the keyring use only their own, and
// a test whose program writes secrets ends its store with it, so that no activated keyring stays on
// the shared session bus for the tests after it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korivane::test {

// Whether a secret service owns its name on the session bus.
inline bool secret_service_on_bus()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// An unlocked GNOME Keyring on the desktop's private session bus, keeping its keyrings in a
// throw-away home; ended by its pid.
class PrivateKeyring {
public:
    explicit PrivateKeyring(std::filesystem::path const& home)
    {
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view const text(*entry);
            if (!text.starts_with("HOME=") && !text.starts_with("XDG_") && !text.starts_with("DISPLAY="))
                environment.emplace_back(text);
        }
        environment.push_back("HOME=" + home.string());
        environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
        environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        environment.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        int password[2];
        if (pipe(password) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, password[0], 0);
        posix_spawn_file_actions_addclose(&actions, password[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // setpriv hands the daemon a signal for when the test program ends, so that a test killed at
        // its time limit leaves no secret service behind for the tests after it.
        char const* argv[] = {
            "setpriv",  "--pdeathsig",          "TERM", "gnome-keyring-daemon", "--foreground",
            "--unlock", "--components=secrets", nullptr
        };
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(password[0]);
        (void)!write(password[1], "pw", 2);
        close(password[1]);
    }

    ~PrivateKeyring()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

} // namespace korivane::test
