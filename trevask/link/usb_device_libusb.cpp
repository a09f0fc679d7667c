#include <algorithm>
#include <libusb.h>

#include "trevask/link/usb_device.h"

namespace {

constexpr uint16_t garminVendor = 0x091e;
constexpr uint16_t garminUsbProduct = 0x0003;
constexpr int garminInterface = 0;

UsbStatus statusOf(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS:
        return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT:
        return UsbStatus::Timeout;
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbStatus::NoDevice;
    case LIBUSB_ERROR_ACCESS:
        return UsbStatus::Access;
    case LIBUSB_ERROR_BUSY:
        return UsbStatus::Busy;
    case LIBUSB_ERROR_PIPE:
        return UsbStatus::Stall;
    case LIBUSB_ERROR_NOT_FOUND:
        return UsbStatus::NotFound;
    default:
        return UsbStatus::Other;
    }
}

// libusb takes 0 as "wait for ever"; no wait here is meant that way.
unsigned int libusbTimeout(uint32_t timeoutMs)
{
    return timeoutMs == 0 ? 1u : timeoutMs;
}

class LibusbDevice final : public UsbDevice {
public:
    LibusbDevice(libusb_device_handle* handle, bool driverDetached, uint8_t bulkIn, uint8_t bulkOut,
                 uint8_t interruptIn, size_t bulkPacket)
        : handle_(handle), driverDetached_(driverDetached), bulkIn_(bulkIn), bulkOut_(bulkOut),
          interruptIn_(interruptIn), bulkPacket_(bulkPacket)
    {}

    ~LibusbDevice() override
    {
        libusb_release_interface(handle_, garminInterface);
        // The receiver goes back to the kernel's driver as it was found, so a
        // program that uses its tty keeps working after this run.
        if (driverDetached_)
            libusb_attach_kernel_driver(handle_, garminInterface);
        libusb_close(handle_);
    }

    UsbTransferResult writeBulk(const uint8_t* bytes, size_t count, Clock&, uint32_t timeoutMs) override
    {
        int moved = 0;
        const int error = libusb_bulk_transfer(handle_, bulkOut_, const_cast<uint8_t*>(bytes), static_cast<int>(count),
                                               &moved, libusbTimeout(timeoutMs));
        return {statusOf(error), static_cast<size_t>(moved)};
    }

    UsbTransferResult readBulk(uint8_t* destination, size_t capacity, Clock&, uint32_t timeoutMs) override
    {
        int moved = 0;
        const int error = libusb_bulk_transfer(handle_, bulkIn_, destination, static_cast<int>(capacity), &moved,
                                               libusbTimeout(timeoutMs));
        return {statusOf(error), static_cast<size_t>(moved)};
    }

    UsbTransferResult readInterrupt(uint8_t* destination, size_t capacity, Clock&, uint32_t timeoutMs) override
    {
        int moved = 0;
        const int error = libusb_interrupt_transfer(handle_, interruptIn_, destination, static_cast<int>(capacity),
                                                    &moved, libusbTimeout(timeoutMs));
        return {statusOf(error), static_cast<size_t>(moved)};
    }

    UsbStatus clearHalt() override
    {
        const int in = libusb_clear_halt(handle_, bulkIn_);
        const int out = libusb_clear_halt(handle_, bulkOut_);
        return statusOf(in != LIBUSB_SUCCESS ? in : out);
    }

    size_t bulkPacketSize() const override { return bulkPacket_; }

private:
    libusb_device_handle* handle_;
    bool driverDetached_;
    uint8_t bulkIn_;
    uint8_t bulkOut_;
    uint8_t interruptIn_;
    size_t bulkPacket_;
};

class LibusbBus final : public UsbBus {
public:
    ~LibusbBus() override
    {
        if (context_ != nullptr)
            libusb_exit(context_);
    }

    bool available() const override { return true; }

    std::vector<UsbDeviceAddress> receivers() override
    {
        std::vector<UsbDeviceAddress> found;
        if (!init())
            return found;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
                continue;
            if (descriptor.idVendor == garminVendor && descriptor.idProduct == garminUsbProduct)
                found.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])});
        }
        if (list != nullptr)
            libusb_free_device_list(list, 1);
        // The system lists them in no set order; by bus and device, the
        // receiver called "the first" stays the same from run to run.
        std::sort(found.begin(), found.end(), [](const UsbDeviceAddress& a, const UsbDeviceAddress& b) {
            return a.bus != b.bus ? a.bus < b.bus : a.device < b.device;
        });
        return found;
    }

    std::unique_ptr<UsbDevice> open(const UsbDeviceAddress& address, UsbStatus& status) override
    {
        status = UsbStatus::NotFound;
        if (!init())
            return nullptr;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        libusb_device* chosen = nullptr;
        for (ssize_t i = 0; i < count; ++i) {
            if (libusb_get_bus_number(list[i]) == address.bus && libusb_get_device_address(list[i]) == address.device)
                chosen = list[i];
        }
        std::unique_ptr<UsbDevice> device;
        if (chosen != nullptr)
            device = openDevice(chosen, status);
        if (list != nullptr)
            libusb_free_device_list(list, 1);
        return device;
    }

private:
    bool init()
    {
        if (context_ == nullptr && libusb_init(&context_) != LIBUSB_SUCCESS)
            context_ = nullptr;
        return context_ != nullptr;
    }

    static std::unique_ptr<UsbDevice> openDevice(libusb_device* device, UsbStatus& status)
    {
        uint8_t bulkIn = 0;
        uint8_t bulkOut = 0;
        uint8_t interruptIn = 0;
        size_t bulkPacket = 64;
        libusb_config_descriptor* config = nullptr;
        int error = libusb_get_active_config_descriptor(device, &config);
        if (error != LIBUSB_SUCCESS)
            error = libusb_get_config_descriptor(device, 0, &config);
        if (error != LIBUSB_SUCCESS) {
            status = statusOf(error);
            return nullptr;
        }
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
            for (int i = 0; i < interface.bNumEndpoints; ++i) {
                const libusb_endpoint_descriptor& endpoint = interface.endpoint[i];
                const int kind = endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
                if (kind == LIBUSB_TRANSFER_TYPE_BULK && in) {
                    bulkIn = endpoint.bEndpointAddress;
                    bulkPacket = endpoint.wMaxPacketSize == 0 ? 64 : endpoint.wMaxPacketSize;
                } else if (kind == LIBUSB_TRANSFER_TYPE_BULK) {
                    bulkOut = endpoint.bEndpointAddress;
                } else if (kind == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
                    interruptIn = endpoint.bEndpointAddress;
                }
            }
        }
        libusb_free_config_descriptor(config);
        if (bulkIn == 0 || bulkOut == 0 || interruptIn == 0) {
            status = UsbStatus::NotFound;
            return nullptr;
        }

        libusb_device_handle* handle = nullptr;
        error = libusb_open(device, &handle);
        if (error != LIBUSB_SUCCESS) {
            status = statusOf(error);
            return nullptr;
        }
        bool detached = false;
        if (libusb_kernel_driver_active(handle, garminInterface) == 1) {
            error = libusb_detach_kernel_driver(handle, garminInterface);
            if (error != LIBUSB_SUCCESS) {
                libusb_close(handle);
                status = statusOf(error);
                return nullptr;
            }
            detached = true;
        }
        error = libusb_claim_interface(handle, garminInterface);
        if (error != LIBUSB_SUCCESS) {
            if (detached)
                libusb_attach_kernel_driver(handle, garminInterface);
            libusb_close(handle);
            status = statusOf(error);
            return nullptr;
        }
        status = UsbStatus::Ok;
        return std::make_unique<LibusbDevice>(handle, detached, bulkIn, bulkOut, interruptIn, bulkPacket);
    }

    libusb_context* context_ = nullptr;
};

}  // namespace

UsbBus& systemUsbBus()
{
    static LibusbBus bus;
    return bus;
}
