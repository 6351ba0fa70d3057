#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "gfx/geometry.h"
#include "platform/a11y.h"
#include "util/runtime.h"

// What lies under an OCR hit's centre on the live screen: a leaf control whose text is never a
// target (a scroll bar, a status bar, a header), or the kind of element there.
namespace korivane {

enum class HitPointCategory { interactive, content, unknown };

struct HitPointKind {
    HitPointCategory category = HitPointCategory::unknown;
    // The control type's name; empty for unknown.
    std::string control_type;
    // The interactive element's box, when its rectangle is plausible.
    std::optional<Rect> box;

    bool operator==(HitPointKind const&) const = default;
};

// The accessibility role's name at the point when it is one of the leaf kinds (scroll bar, status
// bar, column or row header); a label inside a status bar counts as the status bar. None otherwise.
// Screen pixels; runs on the caller's thread.
std::optional<std::string> special_hit_test_class(A11y& a11y, std::int32_t x, std::int32_t y);

// The element at the point and up to two ancestors, classified. Blocking for as long as the
// application takes.
HitPointKind element_role_at_point(A11y& a11y, std::int32_t x, std::int32_t y);

// element_role_at_point on a thread of its own, waited for at most `limit`; unknown on a time-out or
// while an earlier check is still running. The port must outlive a check that timed out.
HitPointKind hit_test_role_check(A11y& a11y, std::int32_t x, std::int32_t y, std::chrono::milliseconds limit);

// The body of the role-check thread.
void run_role_check(A11y& a11y, std::int32_t x, std::int32_t y, OneShot<HitPointKind>::Sender sender);

// Set while a role-check thread runs.
bool role_check_busy();

} // namespace korivane
