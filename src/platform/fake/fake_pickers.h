#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pickers.h"

namespace korivane {

// Answers each pick with the next scripted answer (none when the script is empty: a cancel) and
// records what it was asked.
class FakePickers final : public Pickers {
public:
    struct Asked {
        bool folder = false;
        std::string extension;
        std::optional<std::filesystem::path> start;
    };

    void answer(std::optional<std::filesystem::path> path)
    {
        std::scoped_lock lock(m_mutex);
        m_answers.push_back(std::move(path));
    }
    std::vector<Asked> asked() const
    {
        std::scoped_lock lock(m_mutex);
        return m_asked;
    }

    std::optional<std::filesystem::path>
    pick_folder(std::optional<std::filesystem::path> const& start) override
    {
        return next(Asked { true, {}, start });
    }
    std::optional<std::filesystem::path> pick_file(std::string_view extension,
                                                   std::optional<std::filesystem::path> const& start) override
    {
        return next(Asked { false, std::string(extension), start });
    }

private:
    std::optional<std::filesystem::path> next(Asked asked)
    {
        std::scoped_lock lock(m_mutex);
        m_asked.push_back(std::move(asked));
        if (m_answers.empty())
            return std::nullopt;
        auto answer = std::move(m_answers.front());
        m_answers.pop_front();
        return answer;
    }

    mutable std::mutex m_mutex;
    std::deque<std::optional<std::filesystem::path>> m_answers;
    std::vector<Asked> m_asked;
};

} // namespace korivane
