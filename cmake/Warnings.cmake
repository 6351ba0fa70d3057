# Warnings for our own code; third-party headers come in through imported targets and are
# therefore treated as system headers.
add_library(korivane_warnings INTERFACE)
target_compile_options(korivane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-qual -Wformat=2
    -Wimplicit-fallthrough -Werror)
