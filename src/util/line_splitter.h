#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korivane {

// Cuts a byte stream into lines at raw line ends, before anything is decoded, so that a
// character split across two network reads is put back together before it is looked at.
class LineSplitter {
public:
    enum class LineEnds {
        line_feed,   // "\n" ends a line ("\r\n" leaves a "\r" for the caller to trim)
        any_newline, // "\r\n", "\n" or a lone "\r" (server-sent events)
    };

    explicit LineSplitter(LineEnds ends) : m_ends(ends) {}

    void feed(std::string_view bytes) { m_buffer.append(bytes); }

    // The next whole line, without its line end; nothing until one is complete.
    std::optional<std::string> next_line();

    // Bytes of an unfinished last line.
    std::string_view rest() const { return std::string_view(m_buffer).substr(m_start); }

private:
    LineEnds m_ends;
    std::string m_buffer;
    std::size_t m_start = 0;
    // The bytes from m_start up to here hold no line end: each byte is searched once, so a long line
    // that arrives in small pieces costs time in proportion to its length, not to its square.
    std::size_t m_searched_to = 0;
    // A "\r" ended the last line; a "\n" right after it belongs to that line end.
    bool m_skip_line_feed = false;
};

} // namespace korivane
