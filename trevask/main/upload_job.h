#pragma once

#include <cstddef>
#include <cstdint>

#include "trevask/image/image_writer.h"

class MapUploader;

// The receiver as the place where image records go: each record becomes one
// "map data" packet that waits for its acknowledgement. A refused record is
// sent once more; refused again, the upload stops with "Too many NAK?" after
// the receiver was asked to store what it has and to return to 9600. A record
// that gets no reply at all, even after the link's re-sends, stops the upload
// too: the receiver is gone, and going on would claim a map set that is not
// there.
class ReceiverSink : public ImageSink {
public:
    explicit ReceiverSink(MapUploader& uploader) : uploader_(uploader) {}

    void placeRecord(uint32_t address, const uint8_t* bytes, size_t count) override;
    bool continuesOddRuns() const override { return true; }
    void beforeModeError() override;

private:
    // Sends the record and waits for the reply; false when none came.
    bool sendRecord(const uint8_t* packet, size_t length);

    MapUploader& uploader_;
};
