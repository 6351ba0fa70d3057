/*
 * Both public functions differ only in the step they name; one helper first makes the reason an
 * error, then wraps it in a context of step and path, decoded lossily for printing.
 */
#include "util/io_context.h"

#include "util/unicode.h"

namespace korivane {

namespace {

Error at_place(std::string_view step, std::filesystem::path const& place, std::string_view reason)
{
    return Error(std::string(reason))
        .context(fmt::format("{} {}", step, unicode::from_utf8_lossy(place.string())));
}

} // namespace

Error cannot_create(std::filesystem::path const& folder, std::string_view reason)
{
    return at_place("cannot create", folder, reason);
}

Error cannot_write(std::filesystem::path const& file, std::string_view reason)
{
    return at_place("cannot write", file, reason);
}

} // namespace korivane
