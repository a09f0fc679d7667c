#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trevask/core/clock.h"

// What a USB call can end with, in libusb's terms but free of its header.
enum class UsbStatus {
    Ok,
    Timeout,   // nothing moved before the call's time-out
    NoDevice,  // the receiver was unplugged
    Access,    // the user may not open the device (no udev rule)
    Busy,      // another program or a kernel driver holds the interface
    Stall,     // the endpoint halted
    NotFound,  // no such device, or an endpoint it lacks
    Other,     // anything else libusb reports
};

const char* usbStatusText(UsbStatus status);

// One Garmin USB receiver on the bus, as found before opening it.
struct UsbDeviceAddress {
    int bus = 0;
    int device = 0;
};

// The result of one transfer: how it ended and how many bytes moved (a
// time-out may still have moved some).
struct UsbTransferResult {
    UsbStatus status = UsbStatus::Ok;
    size_t bytes = 0;
};

// An opened receiver with its interface claimed: the thin seam under the USB
// transport, so the transport runs against libusb for real and against a
// simulated receiver on the virtual clock in tests. Every call blocks the
// caller for at most its time-out in milliseconds of `clock` (for libusb the
// system's own time); none of them spawns a thread.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // Writes `count` bytes to the bulk OUT endpoint as one transfer.
    virtual UsbTransferResult writeBulk(const uint8_t* bytes, size_t count, Clock& clock, uint32_t timeoutMs) = 0;
    // One transfer from the bulk IN endpoint into `capacity` bytes. Fewer
    // bytes than `capacity` (zero included) is a short transfer: the receiver
    // has nothing more for now.
    virtual UsbTransferResult readBulk(uint8_t* destination, size_t capacity, Clock& clock, uint32_t timeoutMs) = 0;
    // One transfer from the interrupt IN endpoint: where the receiver says
    // that data waits, and may send small packets whole.
    virtual UsbTransferResult readInterrupt(uint8_t* destination, size_t capacity, Clock& clock,
                                            uint32_t timeoutMs) = 0;
    // Clears a halt on the bulk endpoints after a stall.
    virtual UsbStatus clearHalt() = 0;
    // The largest packet of the bulk IN endpoint (64 on full-speed receivers):
    // a transfer that ends on a multiple of it may have more behind it.
    virtual size_t bulkPacketSize() const = 0;
};

// Finds and opens Garmin USB receivers (vendor 0x091e, product 0x0003).
class UsbBus {
public:
    virtual ~UsbBus() = default;
    // Whether this build can talk to USB at all (false on the Windows build).
    virtual bool available() const = 0;
    // The receivers on the bus, by bus and device number.
    virtual std::vector<UsbDeviceAddress> receivers() = 0;
    // Opens the receiver at `address`, detaching the kernel's garmin_gps
    // driver when it holds the interface (attached again on close), and
    // claims the interface. Null with `status` saying why when it cannot.
    virtual std::unique_ptr<UsbDevice> open(const UsbDeviceAddress& address, UsbStatus& status) = 0;
};

// The USB of the machine the program runs on: libusb where the build has it,
// otherwise a bus that finds nothing.
UsbBus& systemUsbBus();

// "USB (bus 1, device 5)": how messages name a receiver on USB.
std::string describeUsbReceiver(const UsbDeviceAddress& address);
