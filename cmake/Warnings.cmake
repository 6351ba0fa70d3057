# Warnings for our own code; third-party headers come in through imported targets and are
# therefore treated as system headers.
add_library(korivane_warnings INTERFACE)
target_compile_options(korivane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-qual -Wformat=2
    -Wimplicit-fallthrough -Werror)

# A build for AddressSanitizer and UndefinedBehaviorSanitizer, in its own build folder (README,
# "Sanitizer build"). It applies to every target, test programs and benchmarks included, so that
# the runtime sees each allocation and each call. Undefined behaviour stops the program instead of
# printing and carrying on, so that a test run cannot pass over it.
option(KORIVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KORIVANE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # With the instrumentation in, GCC 12 loses track of which member of a std::variant holding a
    # std::string or a JSON value is alive when the variant is moved (the HTTP and NDJSON stream
    # steps, the JSON readers' scalars) and reports it as maybe uninitialised inside the library
    # headers. The warning stays visible; it only stops failing this build.
    target_compile_options(korivane_warnings INTERFACE -Wno-error=maybe-uninitialized)
endif()
