/*
 * Parses strict semantic version text and puts versions in order. parse_semver peels the text from
 * its right end, build metadata first and then pre-release identifiers, and hands the three
 * remaining numbers to numeric_part. The comparison leans on what parsing has checked: numeric
 * identifiers without leading zeros can be compared as text. A failed parse returns a message that
 * quotes the whole input.
 */
#include "util/semver.h"

#include <algorithm>
#include <charconv>

namespace korivane {
namespace {

// The emptiness test is needed because all_of holds for an empty range: without it the middle part
// of "1..2" would pass as a number.
bool all_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Keeps empty pieces so that the callers can refuse them: "a..b" gives "a", "" and "b", and an
// empty text gives one empty piece. The pieces are views into the text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

Result<std::uint64_t> numeric_part(std::string_view part, std::string_view whole)
{
    std::uint64_t value = 0;
    if (!all_digits(part) || (part.size() > 1 && part.front() == '0'))
        return fail("{} is not a semantic version: {} is not a number without leading zeros", whole, part);
    // Only digits get this far, so what can still fail is the range: 18446744073709551615 is the
    // largest value that fits.
    auto const [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return fail("{} is not a semantic version: {} is too large", whole, part);
    return value;
}

// Numeric identifiers are compared by length first: they have no leading zeros, so the shorter
// is the smaller, and the numbers need not fit any integer type.
std::strong_ordering compare_identifiers(std::string const& a, std::string const& b)
{
    bool const a_number = all_digits(a);
    bool const b_number = all_digits(b);
    if (a_number && b_number) {
        if (auto const by_length = a.size() <=> b.size(); by_length != 0)
            return by_length;
        // At equal length the byte order of digits is also their numeric order.
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

std::strong_ordering SemVer::operator<=>(SemVer const& other) const
{
    if (auto const c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0)
        return c;
    // A release comes after its pre-releases.
    if (pre_release.empty() != other.pre_release.empty())
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(pre_release.size(), other.pre_release.size()); ++i)
        if (auto const c = compare_identifiers(pre_release[i], other.pre_release[i]); c != 0)
            return c;
    // All shared identifiers are equal here, so the longer list is the greater: 1.0.0-rc comes
    // before 1.0.0-rc.1.
    return pre_release.size() <=> other.pre_release.size();
}

Result<SemVer> parse_semver(std::string_view text)
{
    std::string_view core = text;
    SemVer version;
    // The "+" has to be cut off first: metadata may contain hyphens, and in "1.0.0+a-b" the search
    // for "-" below would otherwise find a pre-release.
    if (auto const plus = core.find('+'); plus != std::string_view::npos) {
        auto const build = core.substr(plus + 1);
        for (auto part : split_dots(build))
            if (!identifier_chars(part))
                return fail("{} is not a semantic version: bad build metadata", text);
        version.build = std::string(build);
        core = core.substr(0, plus);
    }
    // Only the first hyphen separates. Later ones belong to the identifiers, so "1.0.0-x-y" has
    // the single identifier "x-y".
    if (auto const dash = core.find('-'); dash != std::string_view::npos) {
        for (auto part : split_dots(core.substr(dash + 1))) {
            // Leading zeros are refused in all-digit identifiers only: "01" fails, while "0" and
            // "0a" pass. compare_identifiers depends on this.
            if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part.front() == '0'))
                return fail("{} is not a semantic version: bad pre-release identifier", text);
            version.pre_release.emplace_back(part);
        }
        core = core.substr(0, dash);
    }
    auto const numbers = split_dots(core);
    if (numbers.size() != 3)
        return fail("{} is not a semantic version: it needs major, minor and patch", text);
    version.major = TRY(numeric_part(numbers[0], text));
    version.minor = TRY(numeric_part(numbers[1], text));
    version.patch = TRY(numeric_part(numbers[2], text));
    return version;
}

} // namespace korivane
