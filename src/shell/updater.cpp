/*
 * Finds a newer release in a JSON manifest, downloads its package into memory and writes it over
 * the install target once its signature verifies. Updater::check turns a manifest into an Update,
 * and download_and_install works from that Update's url and signature, so a check comes first.
 * Both fetch through get_following_redirects, which returns the first answer that is not a
 * redirect and leaves its status for the caller to judge. Failures travel upwards as Result
 * errors, mostly through TRY, and neither method changes the settings, key or parsed version held
 * by the Updater.
 */
#include "shell/updater.h"

#include <charconv>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "shell/log_files.h"
#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/http.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane::updater {
namespace {

constexpr log::Target LOG { UPDATER_LOG_TARGET };

// A manifest is small: the whole exchange is bounded. A package may take long on a slow line, so
// its download has no total limit, only one on how long it may stall.
constexpr std::chrono::seconds MANIFEST_TIMEOUT { 30 };
constexpr std::chrono::seconds CONNECT_TIMEOUT { 15 };
constexpr std::chrono::seconds DOWNLOAD_STALL_LIMIT { 60 };
// Release hosts answer with a redirect to their file storage; a few hops are plenty.
constexpr int MAX_REDIRECTS = 5;
constexpr mode_t EXECUTABLE_MODE = 0755;

// Lets a unique_ptr own the CURLU handle, so every early return in resolve_location releases it.
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The target of a redirect, which may be relative to the address that answered it.
Result<std::string> resolve_location(std::string const& base, std::string const& location)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    // The order matters: setting a URL on a handle that already holds one makes curl resolve a
    // relative reference against it. With a base path of /x/latest.json, the location "/files/p"
    // keeps the scheme and host and replaces the path.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return fail("{} redirects to an address that cannot be read: {}", base, location);
    char* resolved = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || !resolved)
        return fail("{} redirects to an address that cannot be read: {}", base, location);
    // Copied first because curl allocated the buffer and it has to go back through curl_free; the
    // returns below then have nothing left to release.
    std::string text(resolved);
    curl_free(resolved);
    // Tested on the resolved text, since a relative location carries no scheme of its own.
    if (!text.starts_with("https://") && !text.starts_with("http://"))
        return fail("{} redirects outside the web: {}", base, text);
    return text;
}

bool is_redirect(int status)
{
    // Other 3xx codes, such as 304, count as final answers and are left to the caller's own status
    // check.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// GET with redirects followed. No header of ours holds a secret, so following them to another host
// gives nothing away, and what the last hop serves is verified before it is used.
Result<http::Response> get_following_redirects(http::HttpClient const& client, std::string url)
{
    // `hop` counts the redirects followed so far. With a limit of 5, requests go out for hops 0 to
    // 5, so at most six are sent, and a redirect answered to the sixth is an error.
    for (int hop = 0;; ++hop) {
        auto response = TRY(client.send(client.get(url)));
        if (!is_redirect(response.status()))
            return response;
        auto const location = response.header("location");
        if (!location)
            return fail("{} answered {} without a location", url, http::status_text(response.status()));
        if (hop == MAX_REDIRECTS)
            return fail("{} redirects more than {} times", url, MAX_REDIRECTS);
        // Resolved against the address just asked, not the first one, so a chain of relative
        // redirects keeps working across hosts.
        url = TRY(resolve_location(url, *location));
    }
}

// A missing key and a value of another type look the same to the caller: "notes" set to null or to
// a number reads as absent.
std::optional<std::string> optional_string(nlohmann::json const& object, char const* key)
{
    auto const found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// A manifest as far as this program reads it.
struct Manifest {
    // The text serves messages and the Update, the parsed version serves the comparison in check,
    // and the document is kept for the platform lookup and raw_json.
    std::string version_text;
    SemVer version;
    nlohmann::json document;
};

Result<Manifest> read_manifest(std::string const& body)
{
    // The false argument turns parse exceptions off, so bad input comes back as a discarded value.
    // The object test is still needed, because a bare array or string is valid JSON too.
    auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return fail("the answer is not a JSON update manifest");
    auto version_text = optional_string(document, "version");
    if (!version_text)
        return fail("the update manifest names no version");
    auto version = TRY(parse_manifest_version(*version_text));
    return Manifest { std::move(*version_text), std::move(version), std::move(document) };
}

Result<Manifest> fetch_manifest(std::string const& endpoint)
{
    auto const client = TRY(http::HttpClient::create(
        http::HttpOptions { .timeout = MANIFEST_TIMEOUT, .connect_timeout = CONNECT_TIMEOUT }));
    auto response = TRY(get_following_redirects(client, endpoint));
    if (!response.is_success())
        return fail("the server answered {}", http::status_text(response.status()));
    return read_manifest(TRY(response.bytes()));
}

// The signature as the manifest carries it: the signature file's text, or that text Base64-encoded
// on one line, as some release tools publish it.
std::string signature_text(std::string const& field)
{
    if (field.starts_with("untrusted comment:"))
        return field;
    if (auto decoded = base64_decode(field))
        return std::string(decoded->begin(), decoded->end());
    // Neither form was recognised: the text goes on unchanged, and the signature check is what
    // rejects it.
    return field;
}

// This platform's package in a manifest: its address and signature, or why there is none.
Result<Update> platform_update(Manifest const& manifest, std::string const& platform,
                               std::string const& current_version)
{
    auto const platforms = manifest.document.find("platforms");
    if (platforms == manifest.document.end() || !platforms->is_object())
        return fail("the update manifest lists no platforms");
    auto const entry = platforms->find(platform);
    if (entry == platforms->end() || !entry->is_object())
        return fail("version {} has no package for {}", manifest.version_text, platform);
    auto url = optional_string(*entry, "url");
    auto signature = optional_string(*entry, "signature");
    if (!url || url->empty() || !signature || signature->empty())
        return fail("the {} package of version {} lacks its url or signature", platform,
                    manifest.version_text);
    // The version keeps the manifest's spelling, including a leading "v". Date and notes may be
    // absent, unlike url and signature.
    return Update {
        .version = manifest.version_text,
        .current_version = current_version,
        .date = optional_string(manifest.document, "pub_date"),
        .notes = optional_string(manifest.document, "notes"),
        .url = std::move(*url),
        .signature = signature_text(*signature),
        .raw_json = manifest.document.dump(),
    };
}

std::optional<std::uint64_t> content_length(http::Response const& response)
{
    auto const header = response.header("content-length");
    std::uint64_t length = 0;
    if (!header)
        return std::nullopt;
    // The number must fill the whole header: "123" gives 123, while "123 bytes" stops early and a
    // value beyond 64 bits reports an error. Both count as an unknown size, which does not fail
    // the download.
    auto const [end, error] = std::from_chars(header->data(), header->data() + header->size(), length);
    if (error != std::errc() || end != header->data() + header->size())
        return std::nullopt;
    return length;
}

// Proves that a file can be made in the folder by making one and removing it again: permission
// bits, ownership, access lists and read-only mounts all decide, and only trying tells.
Result<void> check_folder_writable(std::filesystem::path const& target)
{
    auto const folder = target.parent_path();
    // Must be a mutable string: mkostemp overwrites the X characters in place, and the unlink
    // below needs the name it chose.
    auto probe = (folder / ".korivane-update-probe-XXXXXX").string();
    UniqueFd fd(::mkostemp(probe.data(), O_CLOEXEC));
    if (!fd.valid())
        return fail("the update cannot be installed: this user may not write to the folder {} ({})",
                    folder.string(), os_error_text(errno));
    ::unlink(probe.c_str());
    return {};
}

// Holds references only, so it must not outlive the call it is built for.
struct DownloadContext {
    http::HttpClient const& client;
    Clock const& clock;
    DownloadEventSink const& on_event;
};

// The whole package in memory: nothing of it reaches the disk before its signature is checked.
Result<std::string> download_package(DownloadContext const& context, std::string const& url)
{
    auto response = TRY(get_following_redirects(context.client, url));
    if (!response.is_success())
        return fail("the package download answered {}", http::status_text(response.status()));
    auto const total = content_length(response);
    // Sent only after a success status, so a refused request produces no events at all.
    context.on_event({ DownloadEventKind::started, total });
    std::string package;
    if (total)
        package.reserve(static_cast<std::size_t>(*total));
    while (true) {
        // Each pass makes a fresh deadline, so the 60 s restart with every step. A download
        // lasting an hour passes as long as no single wait reaches the limit.
        auto step = TRY(response.next(Deadline(context.clock, DOWNLOAD_STALL_LIMIT)));
        if (std::holds_alternative<StreamEnd>(step))
            return package;
        if (std::holds_alternative<DeadlineReached>(step))
            return fail("the package download stalled: nothing arrived for {} s",
                        DOWNLOAD_STALL_LIMIT.count());
        auto const& piece = std::get<std::string>(step);
        // Empty pieces send no event, so each progress event stands for bytes really added to the
        // package.
        if (piece.empty())
            continue;
        package += piece;
        context.on_event({ DownloadEventKind::progress, piece.size() });
    }
}

} // namespace

// Removes a single "v" at most: "v0.8.0" and "0.8.0" parse alike. The running version in
// Updater::create goes straight to parse_semver, without this allowance.
Result<SemVer> parse_manifest_version(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    return parse_semver(text);
}

Result<Updater> Updater::create(UpdaterSettings settings)
{
    // Decoded here so that an unusable key shows up at creation, not after a whole package has
    // been downloaded.
    auto const key = minisign::decode_public_key_config(settings.pubkey);
    if (!key)
        return std::unexpected(key.error().context("the update key is not usable"));
    auto current = TRY(parse_semver(settings.current_version));
    // The key and version are taken out of the settings before this line moves them away.
    return Updater(std::move(settings), *key, std::move(current));
}

Result<std::optional<Update>> Updater::check() const
{
    // Gathers one cause per endpoint that gave no manifest; returned only if none of them gave
    // one.
    Error unreachable("no update source answered");
    bool answered = false;
    for (auto const& endpoint : m_settings.endpoints) {
        auto manifest = fetch_manifest(endpoint);
        if (!manifest) {
            LOG.warn("updater: {} gave no manifest: {}", endpoint, manifest.error());
            unreachable.with_cause(fmt::format("{}: {}", endpoint, manifest.error().render()));
            continue;
        }
        // Set as soon as a manifest could be read, even if it turns out to lack a package for this
        // platform. That case then ends as "no update" and not as an error.
        answered = true;
        // The first readable manifest that is not newer ends the search, and later endpoints are
        // not asked. With 0.7.47 running, an offer of 0.7.47 stops here and 0.8.0 goes on.
        if (manifest->version <= m_current) {
            LOG.debug("updater: {} offers {}, not newer than {}", endpoint, manifest->version_text,
                      m_settings.current_version);
            return std::nullopt;
        }
        auto update = platform_update(*manifest, m_settings.platform, m_settings.current_version);
        if (!update) {
            LOG.warn("updater: {}: {}", endpoint, update.error());
            continue;
        }
        LOG.info("updater: {} offers {} at {}", endpoint, update->version, update->url);
        return std::optional<Update>(std::move(*update));
    }
    // An empty endpoint list never sets `answered`, so it ends in the error below.
    if (answered)
        return std::nullopt;
    return std::unexpected(std::move(unreachable));
}

Result<void> Updater::download_and_install(Update const& update, DownloadEventSink const& on_event) const
{
    auto const& target = m_settings.install_target;
    // Comes first so that a folder without write access costs no download.
    TRY(check_folder_writable(target));
    auto const client =
        TRY(http::HttpClient::create(http::HttpOptions { .connect_timeout = CONNECT_TIMEOUT }));
    auto const package = TRY(download_package({ client, *m_settings.clock, on_event }, update.url));
    // Checks the same in-memory bytes that are written below. Keep this ahead of the write:
    // nothing later looks at the package again.
    if (auto verified = minisign::verify(m_key, update.signature, package); !verified) {
        LOG.error("updater: the package of {} from {} was refused: {}", update.version, update.url,
                  verified.error());
        return std::unexpected(verified.error().context(fmt::format(
            "the downloaded update {} failed its signature check and was not installed", update.version)));
    }
    // The mode is given explicitly because the downloaded bytes carry no permission bits, and the
    // new file has to be executable.
    if (auto written = write_file_atomically(target, package, EXECUTABLE_MODE); !written)
        return std::unexpected(written.error().context(
            fmt::format("the update could not be installed over {}", target.string())));
    LOG.info("updater: installed {} over {} ({} bytes)", update.version, target.string(), package.size());
    // Sent last, so a sink that sees it can rely on the new file being in place; every failure
    // returns earlier without it.
    on_event({ DownloadEventKind::finished, std::nullopt });
    return {};
}

} // namespace korivane::updater
