#pragma once
// Reading gpsim's packet log for the link benchmarks: "<ms> rx|tx ID SIZE DATA..."
// a line, the bytes in hexadecimal as the packet travels, before framing.

#include <sstream>
#include <string>
#include <vector>

struct LoggedPacket {
    long ms = 0;
    std::string direction;        // "rx" from the host, "tx" to it
    std::vector<unsigned> bytes;  // id, size, data
};

// The packets of a log, other lines left out.
inline std::vector<LoggedPacket> loggedPackets(const std::string& log)
{
    std::vector<LoggedPacket> packets;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        LoggedPacket p;
        fields >> p.ms >> p.direction;
        if (p.direction != "rx" && p.direction != "tx")
            continue;
        std::string hex;
        bool packet = true;
        while (packet && fields >> hex) {
            if (hex.size() != 2 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
                packet = false;
            else
                p.bytes.push_back(static_cast<unsigned>(std::stoul(hex, nullptr, 16)));
        }
        if (packet && p.bytes.size() >= 2)
            packets.push_back(std::move(p));
    }
    return packets;
}

// The bytes of a packet's frame on the wire: DLE, the bytes with every DLE
// doubled, the checksum (doubled too when it is DLE), DLE ETX.
inline size_t wireBytes(const std::vector<unsigned>& packet)
{
    unsigned sum = 0;
    size_t bytes = 3;
    for (unsigned b : packet) {
        sum += b;
        bytes += b == 0x10 ? 2 : 1;
    }
    const unsigned checksum = (256 - sum % 256) % 256;
    return bytes + (checksum == 0x10 ? 2 : 1);
}

// An acknowledgement's frame: DLE, 06 02 ID 00, checksum, DLE ETX.
constexpr size_t ackFrameBytes = 8;
