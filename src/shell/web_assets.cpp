/*
 * Turns a page's request path into a decompressed file with its content type. serve normalises the
 * path with key_for, tries the table and then the fallbacks through find, and unpacks the entry on
 * every request, as nothing is cached. The table copies only the entries' views, so the embedded
 * bytes must outlive it.
 */
#include "shell/web_assets.h"

#include <algorithm>

#include <brotli/decode.h>

#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_shell::assets" };

} // namespace

std::string WebAssetTable::key_for(std::string_view request_path)
{
    if (request_path.empty() || request_path == "/")
        return "/index.html";
    while (!request_path.empty() && request_path.front() == '/')
        request_path.remove_prefix(1);
    return "/" + std::string(request_path);
}

WebAssetTable::WebAssetTable(std::span<EmbeddedWebFile const> files) : m_files(files.begin(), files.end()) {}

EmbeddedWebFile const* WebAssetTable::find(std::string_view key) const
{
    // A linear, case-sensitive scan. The pointer leads into m_files, so it is valid only as long
    // as the table.
    auto found = std::ranges::find(m_files, key, &EmbeddedWebFile::path);
    return found == m_files.end() ? nullptr : &*found;
}

Result<ServedWebFile> WebAssetTable::serve(std::string_view request_path) const
{
    std::string const key = key_for(request_path);
    EmbeddedWebFile const* file = find(key);
    if (!file) {
        // For "/settings" this tries "/settings.html", "/settings/index.html" and "/index.html",
        // so an unknown path gets the start page if the table has one.
        for (std::string candidate : { key + ".html", key + "/index.html", std::string("/index.html") }) {
            LOG.debug("[assets] {} is not in the table; trying {}", key, candidate);
            if ((file = find(candidate)))
                break;
        }
    }
    if (!file)
        return fail("no web file for {}", request_path);
    auto bytes = brotli_decompress(file->brotli, file->size);
    if (!bytes)
        return std::unexpected(bytes.error().context(fmt::format("serving {}", file->path)));
    // Path and type come from the entry found, not the request, so a fallback page is still
    // labelled text/html.
    return ServedWebFile { std::string(file->path), std::string(content_type_for(file->path)),
                           std::move(*bytes) };
}

Result<std::string> brotli_decompress(std::span<unsigned char const> compressed, std::size_t size)
{
    // One spare byte tells a file that decodes to more than it should from one of the right size.
    std::string out(size + 1, '\0');
    // Capacity going in, bytes written coming out. With size 10 the buffer holds 11: an 11-byte
    // file decodes and fails the size check, while a 12-byte one doesn't fit and fails as damaged.
    std::size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS)
        return fail("the compressed web file is damaged");
    if (decoded != size)
        return fail("the web file decompressed to {} bytes instead of {}", decoded, size);
    out.resize(size);
    return out;
}

std::string_view content_type_for(std::string_view path)
{
    auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
    // The order of these tests doesn't matter: "a.json" doesn't end in ".js", nor "a.woff2" in
    // ".woff".
    if (ends_with(".html"))
        return "text/html";
    if (ends_with(".js") || ends_with(".mjs"))
        return "text/javascript";
    if (ends_with(".css"))
        return "text/css";
    if (ends_with(".svg"))
        return "image/svg+xml";
    if (ends_with(".woff2"))
        return "font/woff2";
    if (ends_with(".woff"))
        return "font/woff";
    if (ends_with(".png"))
        return "image/png";
    if (ends_with(".json"))
        return "application/json";
    return "application/octet-stream";
}

} // namespace korivane
