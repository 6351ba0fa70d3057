#pragma once

#include "platform/office_automation.h"

namespace korivane {

// This desktop runs no office application that can be automated by name: every attach fails as it
// does for an application that is not running, so the office adapters miss and their prompt blocks
// stay absent.
class NoOfficeAutomation final : public OfficeAutomation {
public:
    Result<OfficeObjectPtr> get_active_object(std::string const& prog_id) override;
    Result<Variant> invoke(OfficeObject const& object, std::string const& member, CallKind kind,
                           std::vector<Variant>& arguments) override;
    std::optional<std::uintptr_t> identity(OfficeObject const& object) override;
};

} // namespace korivane
