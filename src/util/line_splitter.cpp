/*
 * Hands out buffered text one line at a time without its line end, and returns nothing while the
 * rest is incomplete.
 */
#include "util/line_splitter.h"

#include <algorithm>

namespace korivane {

std::optional<std::string> LineSplitter::next_line()
{
    // The line feed of a "\r\n" may arrive after its line was handed out, so the flag waits until
    // another byte is there.
    if (m_skip_line_feed && m_start < m_buffer.size()) {
        if (m_buffer[m_start] == '\n')
            ++m_start;
        m_skip_line_feed = false;
    }
    std::size_t const end = m_buffer.find_first_of(m_ends == LineEnds::line_feed ? "\n" : "\r\n",
                                                   std::max(m_start, m_searched_to));
    if (end == std::string::npos) {
        // Keep the buffer small: drop what has been handed out.
        m_buffer.erase(0, m_start);
        m_start = 0;
        // The next search starts here, so an unfinished line is not scanned again.
        m_searched_to = m_buffer.size();
        return std::nullopt;
    }
    std::string line = m_buffer.substr(m_start, end - m_start);
    m_start = end + 1;
    if (m_buffer[end] == '\r')
        m_skip_line_feed = true;
    return line;
}

} // namespace korivane
