/*
 * Answers each call at once without keeping state or touching the arguments vector: attaching and
 * invoking return an error whose context names the requested program or member, and identity
 * returns nothing, so no object is ever told apart.
 */
#include "platform/linux/no_office_automation.h"

namespace korivane {

Result<OfficeObjectPtr> NoOfficeAutomation::get_active_object(std::string const& prog_id)
{
    return std::unexpected(Error("no office automation on this desktop")
                               .context(fmt::format("GetActiveObject({}) — instance not running?", prog_id)));
}

Result<Variant> NoOfficeAutomation::invoke(OfficeObject const&, std::string const& member, CallKind,
                                           std::vector<Variant>&)
{
    return std::unexpected(
        Error("no office automation on this desktop").context(fmt::format("GetIDsOfNames({})", member)));
}

std::optional<std::uintptr_t> NoOfficeAutomation::identity(OfficeObject const&)
{
    return std::nullopt;
}

} // namespace korivane
