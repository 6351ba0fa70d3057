#include <cstdio>
#include <cstdlib>

#include "shell/start_program.h"

int main()
{
    int const code = korivane::start_program();
    // Worker threads are never joined; they end with the process. Leaving through _Exit keeps them
    // from racing the static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
