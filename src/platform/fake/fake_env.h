#pragma once

#include <map>
#include <mutex>

#include "platform/env.h"

namespace korivane {

// An environment in a map. Values may hold any bytes, so a test can plant one that is not valid
// UTF-8.
class FakeEnv final : public Env {
public:
    FakeEnv() = default;
    FakeEnv(std::initializer_list<std::pair<std::string const, std::string>> values) : m_values(values) {}

    EnvLookup lookup(std::string_view name) const override;
    Result<void> set(std::string_view name, std::string_view value) override;
    void remove(std::string_view name) override;

    std::map<std::string, std::string, std::less<>> values() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_values;
};

} // namespace korivane
