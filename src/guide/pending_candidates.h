#pragma once

namespace korivane {

// The candidate boxes of the last reply, kept until the next request learns which of them the user
// acted on. Its contents come with the candidate resolution.
struct PendingCandidates {
    bool operator==(PendingCandidates const&) const = default;
};

} // namespace korivane
