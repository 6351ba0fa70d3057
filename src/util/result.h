#pragma once

#include <expected>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace korivane {

// An error as a value: the message of the failing operation and, where a lower layer caused it,
// the chain of causes beneath it (nearest first). Rendered, the message and its causes are joined
// by ": ", which is the form that reaches logs and the panel.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : m_message(std::move(message)) {}

    // An error that callers must tell apart from every other failure carries a kind: a small tag
    // type that is tested with is<Kind>() instead of comparing texts. The kind belongs to this
    // error only; context() makes a new error without it.
    template<typename Kind>
    static Error of_kind(std::string message)
    {
        Error error(std::move(message));
        error.m_kind = &typeid(Kind);
        return error;
    }

    template<typename Kind>
    bool is() const
    {
        return m_kind != nullptr && *m_kind == typeid(Kind);
    }

    template<typename... Args>
    static Error format(fmt::format_string<Args...> pattern, Args&&... args)
    {
        return Error(fmt::format(pattern, std::forward<Args>(args)...));
    }

    // Wraps this error as the cause of a new one with the given message.
    [[nodiscard]] Error context(std::string message) const&
    {
        Error outer(std::move(message));
        outer.m_causes.reserve(m_causes.size() + 1);
        outer.m_causes.push_back(m_message);
        outer.m_causes.insert(outer.m_causes.end(), m_causes.begin(), m_causes.end());
        return outer;
    }

    Error& with_cause(std::string cause) &
    {
        m_causes.push_back(std::move(cause));
        return *this;
    }
    Error&& with_cause(std::string cause) &&
    {
        m_causes.push_back(std::move(cause));
        return std::move(*this);
    }

    std::string const& message() const { return m_message; }
    std::vector<std::string> const& causes() const { return m_causes; }

    // The message followed by every cause, joined by ": ".
    std::string render() const
    {
        std::string text = m_message;
        for (auto const& cause : m_causes) {
            text += ": ";
            text += cause;
        }
        return text;
    }

    bool operator==(Error const& other) const
    {
        bool const same_kind =
            m_kind == nullptr ? other.m_kind == nullptr : other.m_kind != nullptr && *m_kind == *other.m_kind;
        return same_kind && m_message == other.m_message && m_causes == other.m_causes;
    }

private:
    std::string m_message;
    std::vector<std::string> m_causes;
    std::type_info const* m_kind = nullptr;
};

template<typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected(Error(std::move(message)));
}

template<typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> pattern, Args&&... args)
{
    return std::unexpected(Error::format(pattern, std::forward<Args>(args)...));
}

} // namespace korivane

template<>
struct fmt::formatter<korivane::Error> : fmt::formatter<std::string> {
    auto format(korivane::Error const& error, fmt::format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(error.render(), ctx);
    }
};

// Evaluates an expression that yields a std::expected; on failure returns its error from the
// enclosing function, otherwise yields the value. (A GNU statement expression, as in Ladybird.)
#define TRY(expression)                                                                                      \
    __extension__({                                                                                          \
        auto&& _korivane_try_result = (expression);                                                          \
        if (!_korivane_try_result.has_value())                                                               \
            return std::unexpected(std::move(_korivane_try_result).error());                                 \
        std::move(_korivane_try_result).value();                                                             \
    })
