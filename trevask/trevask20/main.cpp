#include <iostream>

#include "trevask/core/interrupt.h"
#include "trevask/trevask20/trevask20_flow.h"

int main(int argc, char** argv)
{
    installInterruptHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    Console console(std::cout);
    SystemClock clock;
    SystemPortCandidates ports;
    Trevask20Environment env{console, clock, ports, systemSerialDevices()};
    env.usb = &systemUsbBus();
    return runTrevask20(args, env);
}
