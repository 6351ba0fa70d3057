#pragma once

#include "platform/a11y.h"

namespace korivane {

// Serves an accessibility port to one client over a connected stream socket, in the messages of
// a11y_host_wire.h, until the client closes the socket or it fails. Requests run side by side, each
// on a thread of its own, so that a quick hit test is not held up by a long walk. Element handles
// live here under integer ids until the client releases them. Returns once the socket is done; work
// still running then may outlive the call, which is why the helper process ends right after it.
void serve_a11y_host(int socket_fd, std::shared_ptr<A11y> a11y);

} // namespace korivane
