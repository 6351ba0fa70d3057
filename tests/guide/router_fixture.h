#pragma once

#include <filesystem>

#include "platform/fake/fake_ocr_engine.h"
#include "platform/fake/fake_trash.h"
#include "router/ai_router.h"
#include "router/router_lock.h"
#include "support/temp_dir.h"
#include "usage/usage.h"

namespace korivane::test {

// A router over a temporary data folder, with no provider call ever made, and the lock the
// application state keeps it behind.
class RouterFixture {
    // Declared first: the router is built over them.
    TempDir m_dir;
    FakeTrash m_trash;
    FakeOcrEngine m_ocr;

public:
    explicit RouterFixture(AiConfig config = {}) : router(make(std::move(config))) {}

    std::filesystem::path const& data_dir() const { return m_dir.path(); }

    RouterLock router_lock;
    AiRouter router;

private:
    AiRouter make(AiConfig config)
    {
        std::filesystem::create_directories(m_dir.path() / "sessions");
        UsageLedger ledger = new_usage_ledger();
        ledger.path = m_dir.path() / "usage.json";
        return create_router(std::move(config), std::move(ledger),
                             SessionStore(m_dir.path() / "sessions", m_trash), nullptr, m_ocr);
    }
};

} // namespace korivane::test
