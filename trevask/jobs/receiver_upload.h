#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/map_set.h"
#include "trevask/jobs/job_outcome.h"
#include "trevask/jobs/map_set_destination.h"
#include "trevask/link/receiver_link.h"

// The receiver's side of an upload: the checks against its memory, the erase
// before the transfer at the transfer's speed, the "map data" records that
// carry the image, and the closing "Burn map".
class ReceiverUpload : public MapSetDestination {
public:
    // The console and the clock are the link's.
    ReceiverUpload(ReceiverLink& link, int32_t speed)
        : link_(link), console_(link.console()), clock_(link.clock()), speed_(speed)
    {}

    // The checks and the erase, for an image of `bytesToSend` bytes holding
    // `plan`'s maps. Done when the records may go out.
    UploadOutcome prepare(const ImagePlan& plan, int64_t bytesToSend, uint64_t imageBytes) override;
    // "Sending...", then the records `writeImage` produces, each sent to the
    // receiver in Upload mode.
    void write(const std::function<uint32_t(ImageSink&)>& writeImage) override;
    // "Burn map": NotStored when the receiver did not confirm storing the set.
    UploadOutcome finish() override;
    // Asks the receiver to store what it got and returns the link to 9600.
    // False when the receiver did not confirm.
    bool burnMap();

private:
    ReceiverLink& link_;
    Console& console_;
    Clock& clock_;
    const int32_t speed_;
};

// The receiver as the place where image records go: each record becomes one
// "map data" packet that waits for its acknowledgement. A refused record is
// sent once more; refused again, the upload stops with "Too many NAK?" after
// the receiver was asked to store what it has and to return to 9600. A reply
// counts only for the record in flight: a record whose wait ran out goes out
// again once the line is quiet (a late reply is taken off the line there),
// never the next one. A record that gets no reply at all, even after its
// re-sends, stops the upload: the receiver is gone, and going on would claim
// a map set that is not there. Records are only sent while the link is in
// Upload mode.
class ReceiverSink : public ImageSink {
public:
    ReceiverSink(ReceiverLink& link, ReceiverUpload& upload)
        : link_(link), console_(link.console()), clock_(link.clock()), upload_(upload)
    {}

    void placeRecord(uint32_t address, const uint8_t* bytes, size_t count) override;
    bool continuesOddRuns() const override { return true; }

private:
    // Sends the record and waits for its verdict (ReceiverLink::deliver).
    Delivery sendRecord(const uint8_t* packet, size_t length);

    ReceiverLink& link_;
    Console& console_;
    Clock& clock_;
    ReceiverUpload& upload_;
};
