#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace korivane {

// One page file carried inside the program: its path key (beginning with "/") and its bytes
// compressed with Brotli, with the size they decompress to.
struct EmbeddedWebFile {
    std::string_view path;
    std::span<unsigned char const> brotli;
    std::size_t size = 0;
};

// The table generated at build time from the built pages (ui/dist).
std::span<EmbeddedWebFile const> embedded_web_files();

// A file as the web view receives it.
struct ServedWebFile {
    std::string path;
    std::string content_type;
    std::string bytes;
};

// The compressed table of web files that the shell serves to its web views. No page file is ever
// read from disk.
class WebAssetTable {
public:
    WebAssetTable() = default;
    explicit WebAssetTable(std::span<EmbeddedWebFile const> files);

    // The entry under exactly this key, or null.
    EmbeddedWebFile const* find(std::string_view key) const;

    // The file for a page's request path: "" and "/" mean "/index.html"; any other path is looked up
    // with one leading "/", then with ".html" appended, then with "/index.html" appended, and finally
    // as "index.html" (each fallback logged at debug level). Decompressed whole.
    Result<ServedWebFile> serve(std::string_view request_path) const;

    std::span<EmbeddedWebFile const> entries() const { return m_files; }

    // The table key a request path names first: "/index.html" for "" and "/", else the path with
    // exactly one leading "/".
    static std::string key_for(std::string_view request_path);

private:
    std::vector<EmbeddedWebFile> m_files;
};

Result<std::string> brotli_decompress(std::span<unsigned char const> compressed, std::size_t size);

// The content type a web view needs for the file's kind; module scripts require a script type.
std::string_view content_type_for(std::string_view path);

} // namespace korivane
