#include "util/lowercase_less.h"

#include "util/unicode.h"

namespace korivane {

bool lowercase_less(std::string_view a, std::string_view b)
{
    // std::string compares as unsigned bytes, which is UTF-8 byte order.
    return unicode::to_lower(a) < unicode::to_lower(b);
}

} // namespace korivane
