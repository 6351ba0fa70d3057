#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/minisign.h"
#include "util/result.h"
#include "util/semver.h"

namespace korivane::updater {

// The update manifest's key of the packages this build can install.
inline constexpr char const* PLATFORM = "linux-x86_64";

struct UpdaterSettings {
    // Locations of the update manifest ("latest.json"), tried in this order.
    std::vector<std::string> endpoints {};
    // The minisign public key every package must be signed with: the key file, Base64 on one line.
    std::string pubkey {};
    // The running program's version.
    std::string current_version {};
    // The file an installed package replaces: the running executable.
    std::filesystem::path install_target {};
    std::string platform = PLATFORM;
    // Measures the stall limit of a download.
    Clock const* clock = &SystemClock::instance();
};

// An update that a manifest offers for this platform.
struct Update {
    // As the manifest writes it.
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;
    // The text of the package's minisign signature file.
    std::string signature;
    // The whole manifest, compact JSON.
    std::string raw_json;
};

enum class DownloadEventKind { started, progress, finished };

// Started: `length` is the package's size when the server announced it. Progress: `length` is the
// size of the piece that arrived. Finished: the package is verified and installed.
struct DownloadEvent {
    DownloadEventKind kind = DownloadEventKind::started;
    std::optional<std::uint64_t> length;
};

using DownloadEventSink = std::function<void(DownloadEvent const&)>;

// The self-update core: finds a newer signed package and puts it in place of the executable.
// Everything blocks on the network and the disk: call from a worker thread. Safe to use from several
// threads at once (it holds no state beyond its settings).
class Updater {
public:
    // Fails when the key is not a minisign public key or the current version is not a version.
    static Result<Updater> create(UpdaterSettings settings);

    // Reads the manifest of each endpoint in turn until one answers a usable one: a failing
    // endpoint, an answer that is no manifest, or a newer version without a package for this
    // platform moves on to the next. Nothing when no endpoint offers a newer version; an error when
    // none of them answered a manifest at all.
    Result<std::optional<Update>> check() const;

    // Downloads the package, verifies its signature against the key and only then replaces the
    // install target with it (a temporary file beside it, made executable and renamed over it). A
    // folder this user may not write is refused before the download starts. Nothing is written when
    // any step fails.
    Result<void> download_and_install(Update const& update, DownloadEventSink const& on_event) const;

    UpdaterSettings const& settings() const { return m_settings; }

private:
    Updater(UpdaterSettings settings, minisign::PublicKey key, SemVer current)
        : m_settings(std::move(settings)), m_key(key), m_current(std::move(current))
    {}

    UpdaterSettings m_settings;
    minisign::PublicKey m_key;
    SemVer m_current;
};

// A version as manifests write it: a semantic version, optionally led by "v".
Result<SemVer> parse_manifest_version(std::string_view text);

} // namespace korivane::updater
