/*
 * Builds small EDID blocks in memory and checks which monitor name is read from them. One helper
 * lays descriptors into a base block and the other encodes a text descriptor, so each test case
 * differs just in its descriptors, or in damage done to a finished block.
 */
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/edid.h"

namespace korivane {
namespace {

std::vector<std::uint8_t> edid_with_descriptors(std::vector<std::array<std::uint8_t, 18>> const& descriptors)
{
    // The base block has 128 bytes, with 18-byte descriptors from offset 54, so the third starts
    // at 54 + 36 = 90. Four fit, ending at 126; a fifth would write past the end. The checksum in
    // the last byte stays zero.
    std::vector<std::uint8_t> edid(128, 0);
    std::array<std::uint8_t, 8> const header { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };
    std::copy(header.begin(), header.end(), edid.begin());
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        std::copy(descriptors[i].begin(), descriptors[i].end(), edid.begin() + 54 + 18 * i);
    return edid;
}

std::array<std::uint8_t, 18> text_descriptor(std::uint8_t tag, std::string_view text)
{
    // 13 bytes of text, ended by a line feed and padded with spaces when shorter.
    std::array<std::uint8_t, 18> d {};
    // The bytes before the tag stay zero, which marks a descriptor that is not a timing.
    d[3] = tag;
    // "DELL U2720Q" has 11 characters: they fill bytes 5 to 15, the line feed is byte 16 and one
    // space follows.
    for (std::size_t i = 0; i < 13; ++i) {
        if (i < text.size())
            d[5 + i] = static_cast<std::uint8_t>(text[i]);
        else
            d[5 + i] = i == text.size() ? 0x0A : 0x20;
    }
    return d;
}

TEST(Edid, NameComesFromTheMonitorNameDescriptor)
{
    std::array<std::uint8_t, 18> timing {};
    timing[0] = 0x02; // a detailed timing, not a text descriptor
    timing[1] = 0x3A;
    // The serial number comes first, so the tag has to be checked and not just the kind of
    // descriptor.
    auto const with_name = edid_with_descriptors(
        { timing, text_descriptor(0xFF, "SERIAL123"), text_descriptor(0xFC, "DELL U2720Q") });
    EXPECT_EQ(edid_monitor_name(with_name), "DELL U2720Q");

    // Thirteen characters leave no room for a line feed, so the name ends with its field.
    auto const full_length = edid_with_descriptors({ text_descriptor(0xFC, "ABCDEFGHIJKLM") });
    EXPECT_EQ(edid_monitor_name(full_length), "ABCDEFGHIJKLM");

    auto const without_name = edid_with_descriptors({ timing, text_descriptor(0xFF, "SERIAL123") });
    EXPECT_EQ(edid_monitor_name(without_name), std::nullopt);

    auto blank_name = edid_with_descriptors({ text_descriptor(0xFC, "   ") });
    EXPECT_EQ(edid_monitor_name(blank_name), std::nullopt);

    auto bad_header = with_name;
    bad_header[1] = 0x00;
    EXPECT_EQ(edid_monitor_name(bad_header), std::nullopt);
    // The name descriptor covers bytes 90 to 107, so 100 bytes cut it in two.
    EXPECT_EQ(edid_monitor_name(std::span(with_name).first(100)), std::nullopt);
}

} // namespace
} // namespace korivane
