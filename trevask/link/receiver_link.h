#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/receive_mode.h"
#include "trevask/link/device_handshake.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/serial_port.h"

// The whole link to one receiver, wired once: the port, the packets on it and
// the handshake that reads the receiver's replies. The jobs (upload, erase,
// download) talk to the receiver through this and nothing else. In file mode
// nothing is opened and the handshake requests succeed without sending.
class ReceiverLink {
public:
    ReceiverLink(SerialDeviceOpener& opener, Console& console, Clock& clock, OutputMode outputMode)
        : port(opener), packets(port, console, clock), handshake(packets, port, console, clock, outputMode),
          outputMode_(outputMode)
    {
        packets.setHandler(&handshake);
    }
    ReceiverLink(const ReceiverLink&) = delete;
    ReceiverLink& operator=(const ReceiverLink&) = delete;

    bool fileMode() const { return outputMode_ == OutputMode::File; }

    void send(std::initializer_list<uint8_t> bytes, std::string_view label)
    {
        packets.sendPacket(bytes.begin(), bytes.size(), label);
    }
    void send(const uint8_t* bytes, size_t count, std::string_view label) { packets.sendPacket(bytes, count, label); }
    bool receive(bool allowResend, int timeoutSeconds) { return packets.receivePacket(allowResend, timeoutSeconds); }
    bool bytesWaiting() { return handshake.bytesWaiting(); }
    uint8_t lastPacketId() const { return packets.lastPacketId(); }
    int16_t memoryRegion() const { return handshake.report.memoryRegion; }

    SerialPort port;
    PacketLink packets;
    DeviceHandshake handshake;

private:
    const OutputMode outputMode_;
};
