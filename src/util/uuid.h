#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korivane {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default; // the nil UUID
    explicit Uuid(Bytes const& bytes) : m_bytes(bytes) {}

    // A random version-4 UUID from the system's cryptographic random source.
    static Uuid new_v4();

    // Reads the standard text forms, hexadecimal digits in either case:
    //   "67e55044-10b1-426f-9247-bb680e5fe0c8"           hyphenated (36)
    //   "67e5504410b1426f9247bb680e5fe0c8"               32 digits
    //   "{67e55044-10b1-426f-9247-bb680e5fe0c8}"         braced (38)
    //   "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"  URN (45)
    // The error says why, e.g. "invalid group count: expected 5, found 2".
    static Result<Uuid> parse(std::string_view text);

    // True for the 8-4-4-4-12 hyphenated form only (hexadecimal digits in either case).
    static bool is_canonical(std::string_view text);

    // "67e55044-10b1-426f-9247-bb680e5fe0c8": hyphenated, lower case.
    std::string to_string() const;
    // "67e5504410b1426f9247bb680e5fe0c8": 32 lower-case digits.
    std::string to_simple_string() const;

    Bytes const& bytes() const { return m_bytes; }
    unsigned version() const { return m_bytes[6] >> 4; }
    bool is_nil() const { return m_bytes == Bytes {}; }

    auto operator<=>(Uuid const&) const = default;

private:
    Bytes m_bytes {};
};

} // namespace korivane

template<>
struct fmt::formatter<korivane::Uuid> : fmt::formatter<std::string> {
    auto format(korivane::Uuid const& uuid, fmt::format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(uuid.to_string(), ctx);
    }
};
