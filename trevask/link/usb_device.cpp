#include "trevask/link/usb_device.h"

const char* usbStatusText(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Ok:
        return "ok";
    case UsbStatus::Timeout:
        return "timed out";
    case UsbStatus::NoDevice:
        return "no device";
    case UsbStatus::Access:
        return "access denied";
    case UsbStatus::Busy:
        return "busy";
    case UsbStatus::Stall:
        return "stalled";
    case UsbStatus::NotFound:
        return "not found";
    case UsbStatus::Other:
        break;
    }
    return "failed";
}

std::string describeUsbReceiver(const UsbDeviceAddress& address)
{
    return "USB (bus " + std::to_string(address.bus) + ", device " + std::to_string(address.device) + ")";
}
