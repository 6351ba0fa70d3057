#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace korivane {

// An in-memory secret store. Tests fill `items` and set a `*_error` to make that operation fail;
// every target asked for is recorded in `calls` as "read ", "write " or "erase " and the target.
// `before_call`, when set, runs before each call is carried out, with the call as `calls` records it:
// it may refuse that call alone by answering an error, or throw, as a store whose library throws.
class FakeSecretStore final : public SecretStore {
public:
    Result<std::optional<std::string>> read(std::string_view target) override;
    Result<void> write(std::string_view target, std::string_view value) override;
    Result<bool> erase(std::string_view target) override;

    std::map<std::string, std::string, std::less<>> items;
    std::optional<std::string> read_error;
    std::optional<std::string> write_error;
    std::optional<std::string> erase_error;
    std::vector<std::string> calls;
    std::function<std::optional<std::string>(std::string_view call)> before_call;

private:
    // Records the call and answers the error `before_call` gives it, if any.
    std::optional<std::string> record(std::string call);

    std::mutex m_mutex;
};

} // namespace korivane
