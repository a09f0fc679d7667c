#include "trevask/link/testing/simulated_usb.h"

#include <algorithm>
#include <cstring>

const char* usbFaultName(UsbFault fault)
{
    switch (fault) {
    case UsbFault::None:
        return "none";
    case UsbFault::Drop:
        return "drop";
    case UsbFault::Stall:
        return "stall";
    case UsbFault::Late:
        return "late";
    case UsbFault::Unplug:
        return "unplug";
    }
    return "?";
}

namespace {

class SimulatedUsbDevice final : public UsbDevice {
public:
    explicit SimulatedUsbDevice(SimulatedUsb& bus) : bus_(bus) {}
    ~SimulatedUsbDevice() override { bus_.closed(); }

    UsbTransferResult writeBulk(const uint8_t* bytes, size_t count, Clock&, uint32_t timeoutMs) override
    {
        return bus_.transfer(SimulatedUsb::Endpoint::BulkOut, const_cast<uint8_t*>(bytes), count, timeoutMs);
    }
    UsbTransferResult readBulk(uint8_t* destination, size_t capacity, Clock&, uint32_t timeoutMs) override
    {
        return bus_.transfer(SimulatedUsb::Endpoint::BulkIn, destination, capacity, timeoutMs);
    }
    UsbTransferResult readInterrupt(uint8_t* destination, size_t capacity, Clock&, uint32_t timeoutMs) override
    {
        return bus_.transfer(SimulatedUsb::Endpoint::Interrupt, destination, capacity, timeoutMs);
    }
    UsbStatus clearHalt() override { return bus_.clearHalt(); }
    size_t bulkPacketSize() const override { return 64; }

private:
    SimulatedUsb& bus_;
};

}  // namespace

SimulatedUsb::SimulatedUsb(VirtualClock& clock, ReceiverConfig config, FaultPlan faults, UsbFaultPlan usbFaults,
                           UsbFault fault, int faultTransfer, UsbSending way)
    : clock_(clock),
      receiver_(
          std::move(config), std::move(faults), usbFaults,
          [this](const std::string& line) { log_ += std::to_string(clock_.nowMs) + " " + line + "\n"; }, way),
      fault_(fault), faultTransfer_(faultTransfer)
{}

std::vector<UsbDeviceAddress> SimulatedUsb::receivers()
{
    std::vector<UsbDeviceAddress> all;
    for (int i = 0; i < receiverCount_; ++i)
        all.push_back({1, 5 + i});
    return all;
}

std::unique_ptr<UsbDevice> SimulatedUsb::open(const UsbDeviceAddress& address, UsbStatus& status)
{
    if (openFailure_ != UsbStatus::Ok) {
        status = openFailure_;
        return nullptr;
    }
    if (unplugged_ || address.bus != 1 || address.device != 5) {
        status = UsbStatus::NotFound;
        return nullptr;
    }
    ++opens_;
    status = UsbStatus::Ok;
    return std::make_unique<SimulatedUsbDevice>(*this);
}

bool SimulatedUsb::strikes(UsbFault kind) const
{
    return fault_ == kind && transfers_ == faultTransfer_;
}

UsbTransferResult SimulatedUsb::transfer(Endpoint endpoint, uint8_t* bytes, size_t count, uint32_t timeoutMs)
{
    ++transfers_;
    if (transfers_ == faultTransfer_ && fault_ != UsbFault::None) {
        faultReached_ = true;
        log_ += std::to_string(clock_.nowMs) + " fault " + usbFaultName(fault_) + " at transfer " +
                std::to_string(transfers_) + "\n";
    }
    if (strikes(UsbFault::Unplug))
        unplugged_ = true;
    if (unplugged_)
        return {UsbStatus::NoDevice, 0};
    if (strikes(UsbFault::Stall))
        halted_ = true;
    if (halted_ && endpoint != Endpoint::Interrupt)
        return {UsbStatus::Stall, 0};
    if (strikes(UsbFault::Late))
        receiver_.delayEverything(lateMs, clock_.nowMs);
    if (strikes(UsbFault::Drop)) {
        clock_.waitMilliseconds(std::max<uint32_t>(timeoutMs, 1));
        return {UsbStatus::Timeout, 0};
    }

    if (endpoint == Endpoint::BulkOut) {
        receiver_.hostWrote(bytes, count, clock_.nowMs);
        return {UsbStatus::Ok, count};
    }
    const uint64_t deadline = clock_.nowMs + std::max<uint32_t>(timeoutMs, 1);
    for (;;) {
        std::optional<std::vector<uint8_t>> got = endpoint == Endpoint::Interrupt
                                                      ? receiver_.takeInterrupt(clock_.nowMs, count)
                                                      : receiver_.takeBulk(count, clock_.nowMs);
        if (got) {
            const size_t n = std::min(count, got->size());
            if (n > 0)
                std::memcpy(bytes, got->data(), n);
            return {UsbStatus::Ok, n};
        }
        const std::optional<uint64_t> next = receiver_.nextEventMs();
        const uint64_t wake = next && *next > clock_.nowMs ? std::min(*next, deadline) : deadline;
        if (clock_.nowMs >= deadline)
            return {UsbStatus::Timeout, 0};
        clock_.nowMs = std::max(wake, clock_.nowMs + 1);
    }
}

UsbStatus SimulatedUsb::clearHalt()
{
    if (unplugged_)
        return UsbStatus::NoDevice;
    halted_ = false;
    return UsbStatus::Ok;
}

void SimulatedUsb::closed()
{
    ++closes_;
    receiver_.hostGone();
}
