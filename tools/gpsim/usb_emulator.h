#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "tools/gpsim/options.h"
#include "tools/gpsim/usb_receiver.h"

// Runs options.program under umockdev's preload with options.usbCount
// emulated Garmin USB receivers (091e:0003 on bus 1 from device 5), the
// first answered by `receiver` through an ioctl handler, and gives the
// program's exit code (128 plus the signal when a signal ended it), or -1
// with `error` set when the emulation could not be set up. The handler runs
// on umockdev's worker thread and holds `lock` while it touches `receiver`.
int runUnderUsbEmulation(const GpsimOptions& options, UsbReceiver& receiver, std::mutex& lock,
                         const std::function<void(const std::string&)>& log, std::string& error);
