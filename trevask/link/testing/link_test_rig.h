#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/receive_mode.h"
#include "trevask/link/device_handshake.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/serial_port.h"
#include "trevask/link/testing/fake_serial_device.h"

// The link parts wired as the uploader wires them, over a fake device and a
// virtual clock, with the console captured.
struct LinkRig {
    LinkRig()
    {
        link.setHandler(&handshake);
        port.open("COM1");
    }

    // The unframed packets written so far, in order.
    std::vector<std::vector<uint8_t>> sentPackets() const
    {
        std::vector<std::vector<uint8_t>> packets;
        for (const auto& frame : device.writes)
            packets.push_back(unframe(frame));
        return packets;
    }
    std::vector<uint8_t> lastSent() const { return unframe(device.writes.back()); }

    VirtualClock clock;
    FakeSerialDevice device{&clock};
    FakeSerialDeviceOpener opener{device};
    SerialPort port{opener};
    std::ostringstream out;
    Console console{out};
    PacketLink link{port, console, clock};
    DeviceHandshake handshake{link, port, console, clock, OutputMode::Device};
    ReceiveMode& receiveMode = link.receiveMode;
    bool& verbose = link.verbose;
};

using Bytes = std::vector<uint8_t>;
