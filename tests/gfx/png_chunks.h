#pragma once

// A PNG chunk reader and writer for the tests, independent of libpng.

#include <cstdint>
#include <string>
#include <vector>

namespace korivane::test {

inline std::uint32_t big_endian_32(std::vector<std::uint8_t> const& bytes, std::size_t at)
{
    return std::uint32_t { bytes.at(at) } << 24 | std::uint32_t { bytes.at(at + 1) } << 16 |
           std::uint32_t { bytes.at(at + 2) } << 8 | bytes.at(at + 3);
}

inline void append_big_endian_32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

struct PngChunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// The chunks after the signature, up to the end of the bytes or the first one that does not fit.
inline std::vector<PngChunk> png_chunks(std::vector<std::uint8_t> const& png)
{
    std::vector<PngChunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::size_t const length = big_endian_32(png, at);
        if (at + 12 + length > png.size())
            break;
        chunks.push_back({ std::string(png.begin() + at + 4, png.begin() + at + 8),
                           { png.begin() + at + 8, png.begin() + at + 8 + length } });
        at += 12 + length;
    }
    return chunks;
}

// CRC-32 as PNG uses it (reflected, polynomial 0xEDB88320), bit by bit.
inline std::uint32_t png_crc(std::vector<std::uint8_t> const& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void append_png_chunk(std::vector<std::uint8_t>& png, std::string const& type,
                             std::vector<std::uint8_t> const& data)
{
    append_big_endian_32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> checked(type.begin(), type.end());
    checked.insert(checked.end(), data.begin(), data.end());
    png.insert(png.end(), checked.begin(), checked.end());
    append_big_endian_32(png, png_crc(checked));
}

// A signature, a valid header chunk with the given size and format, and an empty data chunk: enough
// for a decoder to learn the size and start reading.
inline std::vector<std::uint8_t> png_with_header(std::uint32_t width, std::uint32_t height,
                                                 std::uint8_t bit_depth, std::uint8_t colour_type)
{
    std::vector<std::uint8_t> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<std::uint8_t> header;
    append_big_endian_32(header, width);
    append_big_endian_32(header, height);
    header.insert(header.end(), { bit_depth, colour_type, 0, 0, 0 });
    append_png_chunk(png, "IHDR", header);
    append_png_chunk(png, "IDAT", {});
    return png;
}

} // namespace korivane::test
