// Reads a JSON array of URL texts and prints, as one JSON array, how our host reader takes each:
// whether it parses, the host as the URL Standard serialises it, and its kind. check_url_hosts.mjs
// compares the output with node's own URL class.
//
//   protocol_url_hosts <corpus.json>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "util/url_host.h"

namespace {

std::string kind_of(korivane::url::Host const& host)
{
    using namespace korivane::url;
    if (std::holds_alternative<Ipv4Host>(host))
        return "ipv4";
    if (std::holds_alternative<Ipv6Host>(host))
        return "ipv6";
    if (std::holds_alternative<DomainHost>(host))
        return "domain";
    return "opaque";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: protocol_url_hosts <corpus.json>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    auto const corpus = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    nlohmann::json out = nlohmann::json::array();
    for (auto const& entry : corpus) {
        auto const input = entry.get<std::string>();
        auto const parsed = korivane::url::parse_url_host(input);
        nlohmann::json row = { { "input", input }, { "ok", parsed.has_value() } };
        if (parsed) {
            row["scheme"] = parsed->scheme;
            row["host"] = parsed->host ? korivane::url::serialize_host(*parsed->host) : "";
            row["kind"] = parsed->host ? kind_of(*parsed->host) : "none";
        }
        out.push_back(row);
    }
    std::puts(out.dump().c_str());
    return 0;
}
