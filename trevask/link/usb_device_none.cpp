#include "trevask/link/usb_device.h"

namespace {

// A build without libusb (the Windows cross build): serial ports only.
class NoUsbBus final : public UsbBus {
public:
    bool available() const override { return false; }
    std::vector<UsbDeviceAddress> receivers() override { return {}; }
    std::unique_ptr<UsbDevice> open(const UsbDeviceAddress&, UsbStatus& status) override
    {
        status = UsbStatus::NotFound;
        return nullptr;
    }
};

}  // namespace

UsbBus& systemUsbBus()
{
    static NoUsbBus bus;
    return bus;
}
