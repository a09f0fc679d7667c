/*
 * Prints a summary of one receiver to the console and returns whether it answered. It identifies
 * the device, reads memory parameters and, only without a USB unit id, the offered link speeds; a
 * silent handshake ends with false.
 */
#include "trevask/trevask20/receiver_report.h"

#include "trevask/core/shown_text.h"

bool reportReceiver(MapUploader& uploader, const std::string& port, Console& console, std::optional<uint32_t> usbUnitId)
{
    console.line("Port            : " + port);
    if (usbUnitId)
        console.line("Unit id         : " + std::to_string(*usbUnitId));
    if (!uploader.identifyDevice()) {
        console.line("No receiver answered on " + port);
        return false;
    }
    const DeviceReport& report = uploader.deviceReport();
    console.line("Receiver        : " +
                 (report.description.empty() ? std::string("(no description)") : shownText(report.description)));
    console.line(std::string("Takes maps      : ") + (report.mapUploadCapable ? "yes" : "no"));
    // A failed memory request only ends the report when the handshake says the receiver is silent;
    // otherwise memory is shown as not reported.
    if (uploader.requestMemoryParameters()) {
        console.line("Available memory: " + std::to_string(report.availableMemory) + " bytes");
        console.line("Maximum maps    : " + std::to_string(report.maxMaps));
    } else if (uploader.link().handshake().receiverSilent()) {
        console.line("No receiver answered on " + port);
        return false;
    } else {
        console.line("Memory          : not reported");
    }
    // With a USB unit id the link-speed query is skipped and the port closed here.
    if (usbUnitId) {
        console.line("The receiver answered.");
        uploader.closePort();
        return true;
    }
    uploader.queryLinkSpeed();
    if (uploader.link().handshake().receiverSilent()) {
        console.line("No receiver answered on " + port);
        return false;
    }
    std::string speeds;
    for (uint32_t speed : report.offeredSpeeds) {
        // Zero entries are skipped, so offered speeds {9600, 0, 19200} print as "9600, 19200".
        if (speed == 0)
            continue;
        if (!speeds.empty())
            speeds += ", ";
        speeds += std::to_string(speed);
    }
    console.line("Speeds          : " + speeds);
    console.line("The receiver answered.");
    uploader.closePort();
    return true;
}
