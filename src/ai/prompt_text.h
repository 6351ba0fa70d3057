#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace korivane {

// A temporary std::string: its text is gone by the end of the statement, so it must not be borrowed.
template<class T>
concept TemporaryString =
    std::is_same_v<std::remove_cvref_t<T>, std::string> && !std::is_lvalue_reference_v<T>;

// A prompt text that is either borrowed (a constant, or the caller's own text handed back untouched)
// or built for one request and owned here. The common case — nothing to change — then costs no copy.
// A borrowed text refers to storage the caller keeps alive; constants live for the whole process.
// Temporaries are refused where they would dangle: a temporary string cannot be borrowed, and a
// temporary PromptText gives no view (its owned text dies with it); use str() for a copy instead.
class PromptText {
public:
    static PromptText borrowed(std::string_view text) { return PromptText(text); }
    template<TemporaryString T>
    static PromptText borrowed(T&&) = delete;
    static PromptText owned(std::string text) { return PromptText(std::move(text)); }

    std::string_view view() const&
    {
        if (auto const* text = std::get_if<std::string>(&m_text))
            return *text;
        return std::get<std::string_view>(m_text);
    }
    std::string_view view() const&& = delete;
    operator std::string_view() const& { return view(); }
    operator std::string_view() const&& = delete;
    std::string str() const { return std::string(view()); }
    bool is_borrowed() const { return std::holds_alternative<std::string_view>(m_text); }

    friend bool operator==(PromptText const& a, std::string_view b) { return a.view() == b; }

private:
    explicit PromptText(std::string_view text) : m_text(text) {}
    explicit PromptText(std::string text) : m_text(std::move(text)) {}

    std::variant<std::string_view, std::string> m_text;
};

} // namespace korivane
