/*
 * Asks an Ollama server over HTTP for its models and turns the JSON reply into a sorted list of
 * names, skipping entries of an unexpected shape.
 */
#include "app/ollama_models.h"

#include <algorithm>

#include "util/http.h"

namespace korivane {

Result<std::vector<std::string>> list_ollama_models(std::string_view base_url)
{
    // A base ending in "//" loses both slashes, so the address built below has exactly one before
    // "api".
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    auto const url = fmt::format("{}/api/tags", base_url);

    auto client = TRY(http::HttpClient::create(http::HttpOptions { .timeout = OLLAMA_TAGS_TIMEOUT }));
    auto response = TRY(client.send(client.get(url)));
    if (!response.is_success())
        return fail("Ollama server returned {}", http::status_text(response.status()));
    auto const body = TRY(response.json());

    std::vector<std::string> names;
    // A missing or non-array list leaves names empty and still counts as success.
    if (auto models = body.find("models"); body.is_object() && models != body.end() && models->is_array()) {
        for (auto const& model : *models) {
            if (!model.is_object())
                continue;
            if (auto name = model.find("name"); name != model.end() && name->is_string())
                names.push_back(name->get<std::string>());
        }
    }
    std::ranges::stable_sort(names);
    return names;
}

} // namespace korivane
