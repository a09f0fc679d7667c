#include "trevask/link/usb_receiver_opener.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "trevask/link/usb_link_transport.h"

namespace {

int systemErrorOf(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Access:
        return EACCES;
    case UsbStatus::NoDevice:
    case UsbStatus::NotFound:
        return ENODEV;
    case UsbStatus::Timeout:
        return ETIMEDOUT;
    case UsbStatus::Busy:
        return EBUSY;
    default:
        return EIO;
    }
}

}  // namespace

bool isUsbPortName(const std::string& name)
{
    if (name.size() < 3)
        return false;
    std::string head = name.substr(0, 3);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
    return head == "USB" && (name.size() == 3 || name[3] == ':');
}

std::string usbPortName(const UsbDeviceAddress& address)
{
    return "USB:" + std::to_string(address.bus) + ":" + std::to_string(address.device);
}

UsbOrSerialTransportOpener::UsbOrSerialTransportOpener(UsbBus& bus, TransportOpener& serial, Console& console,
                                                       Clock& clock)
    : bus_(bus), serial_(serial), console_(console), clock_(clock)
{}

std::unique_ptr<Transport> UsbOrSerialTransportOpener::open(const std::string& name, int& systemError)
{
    if (!isUsbPortName(name))
        return serial_.open(name, systemError);

    UsbDeviceAddress address;
    if (name.size() > 3) {
        int bus = 0;
        int device = 0;
        char tail = 0;
        if (std::sscanf(name.c_str() + 4, "%d:%d%c", &bus, &device, &tail) != 2) {
            systemError = ENOENT;
            return nullptr;
        }
        address = {bus, device};
    } else {
        const std::vector<UsbDeviceAddress> found = bus_.receivers();
        if (found.empty()) {
            lastStatus_ = UsbStatus::NotFound;
            systemError = ENODEV;
            return nullptr;
        }
        address = found.front();
    }
    UsbStatus status = UsbStatus::Ok;
    std::unique_ptr<UsbLinkTransport> transport =
        openUsbReceiver(bus_, address, console_, clock_, sessionTimeoutMs, status);
    if (!transport) {
        lastStatus_ = status;
        systemError = systemErrorOf(status);
        return nullptr;
    }
    opened_ = address;
    unitId_ = transport->unitId();
    lastStatus_ = UsbStatus::Ok;
    systemError = 0;
    return transport;
}

std::string UsbOrSerialTransportOpener::owningGroup(const std::string& name)
{
    return isUsbPortName(name) ? std::string() : serial_.owningGroup(name);
}
