#include "shell/start_program.h"

int main()
{
    korivane::start_program();
}
