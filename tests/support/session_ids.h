#pragma once

#include <cstdint>

#include "util/uuid.h"

namespace korivane::test {

// A valid version-4 UUID told apart by its first byte, so tests can name sessions 1, 2, 3 … and
// predict their order by id.
inline Uuid numbered_id(std::uint8_t n)
{
    Uuid::Bytes bytes {};
    bytes[0] = n;
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    return Uuid(bytes);
}

} // namespace korivane::test
