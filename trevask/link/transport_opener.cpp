#include "trevask/link/transport_opener.h"

#include "trevask/link/serial_transport.h"

std::unique_ptr<Transport> SerialTransportOpener::open(const std::string& name, int& systemError)
{
    auto transport = std::make_unique<SerialTransport>(devices_, console_, clock_);
    if (!transport->open(name)) {
        systemError = transport->lastOpenError();
        return nullptr;
    }
    systemError = 0;
    return transport;
}
