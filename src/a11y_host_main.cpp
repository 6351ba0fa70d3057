// korivane-a11y-host: the accessibility client of the desktop in a process of its own. The program's
// own process runs GTK with the bridge that shows its panel to screen readers; libatspi keeps one
// connection to the accessibility bus per process and dispatches it on whichever thread calls in,
// so a client in that process would run the bridge's handlers off the GTK thread. Here there is no
// GTK: the port reads other applications' trees and answers over the socket on standard input.

#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <unistd.h>

#include "platform/linux/a11y_host_server.h"
#include "platform/linux/atspi_a11y.h"
#include "util/process_end.h"

int main()
{
    // Unlike the program, nothing here is marked close-on-exec at the start: the program starts this
    // helper with its socket and the standard streams alone (closefrom), and it starts no process.
    // Ends with the program even while a call into an application holds it away from the socket,
    // whose closing it would otherwise only see between requests.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    korivane::serve_a11y_host(STDIN_FILENO, std::make_shared<korivane::AtspiA11y>());
    // Requests still running and the port's thread are left to the exit: nothing of theirs is kept.
    korivane::end_process_now(0);
}
