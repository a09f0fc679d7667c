#include <iostream>

#include "trevask/core/interrupt.h"
#include "trevask/main/main_flow.h"

int main(int argc, char** argv)
{
    installInterruptHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    Console console(std::cout);
    SystemClock clock;
    TrevaskEnvironment env{console, clock, std::cin};
    return runTrevask(args, env);
}
