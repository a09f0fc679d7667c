#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/receive_mode.h"
#include "trevask/core/testing/virtual_clock.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/receiver_link.h"
#include "trevask/link/serial_port.h"
#include "trevask/link/testing/fake_serial_device.h"

using Bytes = std::vector<uint8_t>;

// A fake device on a virtual clock, with the console captured.
struct FakeLine {
    // The unframed packets written so far, in order.
    std::vector<Bytes> sentPackets() const
    {
        std::vector<Bytes> packets;
        for (const auto& frame : device.writes)
            packets.push_back(unframe(frame));
        return packets;
    }
    Bytes lastSent() const { return unframe(device.writes.back()); }

    VirtualClock clock;
    FakeSerialDevice device{&clock};
    FakeSerialDeviceOpener opener{device};
    std::ostringstream out;
    Console console{out};
};

// The packet layer alone over the fake device, without a handler.
struct LinkRig : FakeLine {
    LinkRig() { port.open("COM1"); }

    SerialPort port{opener};
    PacketLink link{port, console, clock};
};

// The whole receiver link as the uploader wires it, its port open on the fake device.
struct ReceiverLinkRig : FakeLine {
    ReceiverLinkRig() { link.open("COM1"); }

    ReceiverLink link{opener, console, clock};
    DeviceHandshake& handshake = link.handshake();
};
